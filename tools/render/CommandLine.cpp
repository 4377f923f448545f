/*
 * Parses the renderer's command line into options, plans one job per input with its output and
 * plot paths, and checks every target before anything is written. runCommandLine first hands a
 * leading "catalogue" word to its own command, then calls parseCommandLine and planJobs in that
 * order, and stops with their message and exit code if either refuses. It then removes stale
 * temporaries, prepares each job (input opened, size checked, folders made), runs a loudness
 * search when a target is set (once for an album, else once per file), and renders. The per-job
 * vectors results, inputs and requests are indexed by job, and each worker touches only its own
 * slot. Printing and the list of folders made are shared and guarded by mutexes, and the run
 * returns the highest exit code of any file.
 */
#include "CommandLine.h"

#include "AudioFiles.h"
#include "catalogue/CatalogueCommand.h"
#include "DemoClip.h"
#include "Folders.h"
#include "ProgressConsole.h"
#include "Parallel.h"
#include "RenderJob.h"
#include "Report.h"

#include "presets/UserPresets.h"
#include "processor/LimiterFilter.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <ostream>
#include <set>

#include <unistd.h>

namespace
{
// Prefix of every line written to the error stream, and the name in the help and version text.
constexpr const char* programName = "veltrane-render";

// Used for messages that may carry line breaks (CLI11's errors, user paths): CR and LF become
// spaces and trailing spaces are dropped, so "bad value\n" becomes "bad value".
std::string oneLine (std::string text)
{
    for (auto& ch : text)
        if (ch == '\n' || ch == '\r')
            ch = ' ';
    while (! text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Case-insensitive: "YES" gives true and "Off" gives false. On anything else result is left as it
// was, error names the option and the value, and false is returned.
bool parseOnOff (const std::string& option, const std::string& value, std::optional<bool>& result, std::string& error)
{
    const auto v = juce::String (value).toLowerCase();
    if (v == "on" || v == "yes" || v == "true" || v == "1")       result = true;
    else if (v == "off" || v == "no" || v == "false" || v == "0") result = false;
    else
    {
        error = option + ": '" + value + "' is neither on nor off";
        return false;
    }
    return true;
}

// True for a path ending in '/' even when nothing exists there yet, or for one that resolves
// against the working directory to an existing folder; an empty path is never a folder.
bool isFolderPath (const std::string& path)
{
    return ! path.empty() && (path.back() == '/' || juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (path)).isDirectory());
}

// Relative paths are taken against the current working directory, so every later comparison uses
// full paths.
juce::File resolve (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

std::string pathText (const juce::File& f) { return f.getFullPathName().toStdString(); }

// Decides whether the token after a bare --dither is its value: "off" and "auto" in any case, or a
// non-empty run of digits. So "16" is a value and "song.wav" is not.
bool isDitherValue (const std::string& text)
{
    const juce::String v (text);
    return v.equalsIgnoreCase ("off") || v.equalsIgnoreCase ("auto") || (v.isNotEmpty() && v.containsOnly ("0123456789"));
}

// "--dither" may stand alone (the output's word length); what follows it is
// then an input or another option, not its value.
std::vector<std::string> withBareDitherSpelledOut (std::vector<std::string> args)
{
    // Stops at "--", since everything after it is positional. For example ["--dither", "song.wav"]
    // becomes ["--dither=auto", "song.wav"], while ["--dither", "16"] is left for the parser as it
    // is.
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--")
            break;
        if (args[i] == "--dither" && (i + 1 == args.size() || ! isDitherValue (args[i + 1])))
            args[i] = "--dither=auto";
    }
    return args;
}

// One padded line per named target for the help footer: name left-aligned in 13 columns, loudness
// in 6 with one decimal, ceiling in 5. snprintf cuts a line at 159 characters.
std::string namedTargetsText()
{
    std::string text;
    for (const auto& t : namedTargets())
    {
        char line[160];
        std::snprintf (line, sizeof (line), "  %-13s %6.1f LUFS, ceiling %5.1f dBTP   %s\n", t.name, t.lufs, t.ceilingDb, t.use);
        text += line;
    }
    return text;
}

// Names joined by ", " for the message that rejects an unknown --target.
std::string namedTargetList()
{
    std::string text;
    for (const auto& t : namedTargets())
        text += (text.empty() ? "" : ", ") + std::string (t.name);
    return text;
}

// The dither must requantise to the word length the file keeps: a longer
// one is lost in the file's rounding, a shorter one in a longer word is
// not what was asked for. 18 to 22 bits have no word of their own in any
// format, so they go into 24-bit words. Float words take no dither.
std::string checkDitherAgainstWordLength (int ditherBits, int outputBits)
{
    // A dither of 0 means none, so any word length is fine.
    if (ditherBits == 0)
        return {};
    if (outputBits == 32)
        return "--dither: the output is written as float (32 bits), which takes no dither; give --bits 16 or 24";
    // 16-bit dither needs 16-bit words and every other depth needs 24-bit words. For example
    // dither 20 with --bits 16 gives "20-bit dither does not match the 16-bit words written
    // (--bits 16)".
    const int word = ditherBits == 16 ? 16 : 24;
    if (outputBits != word)
        return "--dither: " + std::to_string (ditherBits) + "-bit dither does not match the " + std::to_string (outputBits)
             + "-bit words written (--bits " + std::to_string (outputBits) + ")";
    return {};
}
}

// result.run becomes true only when every check passes. Help and version return with run false and
// the exit code left as initialised, which runCommandLine prints to standard output; every refusal
// sets exitUsageError and a one-line message.
ParsedCommandLine parseCommandLine (const std::vector<std::string>& args)
{
    ParsedCommandLine result;
    auto& o = result.options;

    CLI::App app { "Renders audio files through the Veltrane look-ahead limiter: the plug-in's own "
                   "processing (compressor pre-stage, limiter, dither), aligned with the input sample "
                   "for sample, with a loudness report before and after.",
                   programName };
    app.set_version_flag ("--version", std::string (programName) + " " + JucePlugin_VersionString);
    app.footer ("Reads WAV (every encoding), W64, RF64, AIFF/AIFF-C, CAF, FLAC, Ogg Vorbis, Opus and MP3.\n"
                "Output format from the output's extension: " + outputExtensions() + ".\n"
                "Threshold and ceiling take the parameters' whole range, as host automation does; the\n"
                "window's knobs stop at -0.1 dB (both) and -10 dB (ceiling).\n"
                "Named targets (--target NAME; --target-lufs and --ceiling override their numbers):\n"
                + namedTargetsText() +
                "Exit status: 0 done, 1 a file could not be read or written (the others are rendered),\n"
                "a target could not be reached, or the run was interrupted; 2 bad command line.\n"
                "A whole catalogue, resumable, on this machine, Slurm or GNU parallel: see catalogue --help.\n"
                "Example: veltrane-render song.wav -o song-limited.wav --threshold -6 --plot song.png\n"
                "         veltrane-render mix.wav -o master.wav --target-lufs -14");

    // Raw values land in these locals; settings take one only when its option was given (count() >
    // 0), so options not given stay empty and the preset or the defaults apply.
    std::string autoGain, stereoLink, dither, truePeak, targetName;
    double threshold = 0, ceiling = 0, lookahead = 0, attack = 0, release = 0, gain = 0, targetLufs = 0;

    app.add_option ("inputs", o.inputs, "audio files (the formats below), mono or stereo, any sample rate");
    app.add_option ("-o,--output", o.output, "output file, or a folder for several inputs (created if missing); with --demo, veltrane-demo.wav by default");
    auto* thresholdOpt = app.add_option ("-t,--threshold", threshold, "limiter threshold in dB, 0 to -20 (default -0.1; the knob: -0.1 to -20)");
    auto* ceilingOpt = app.add_option ("-c,--ceiling", ceiling, "output ceiling in dB, 0 to -20 (default -0.1; the knob: -0.1 to -10)");
    auto* lookaheadOpt = app.add_option ("--lookahead", lookahead, "look-ahead in ms, 1 to 5 (default 1)");
    auto* attackOpt = app.add_option ("--attack", attack, "pre-stage attack in ms, 0.22 to 180.95 (default 2.03)");
    auto* releaseOpt = app.add_option ("--release", release, "pre-stage release in ms, 32.78 to 1801.20 (default 124.61)");
    auto* autoGainOpt = app.add_option ("--auto-gain", autoGain, "on (default): peaks land at the ceiling; off: --gain applies");
    auto* gainOpt = app.add_option ("--gain", gain, "output gain in dB, -10 to +20, with --auto-gain off (default: the ceiling)");
    auto* linkOpt = app.add_option ("--stereo-link", stereoLink, "on (default): one gain for both channels; off: one per channel");
    std::string preset;
    auto* presetOpt = app.add_option ("--preset", preset, "start from a preset: a preset file, a factory preset's name (quoted) or one of "
                                      "yours, as the window saves them; the options here override its values");
    auto* truePeakOpt = app.add_option ("--true-peak", truePeak, "on: keep the reconstructed waveform's peaks (between samples) under the ceiling; off: the samples' (default off; on with a loudness target)");
    auto* ditherOpt = app.add_option ("--dither", dither, "off (default); alone or auto: to the output's word length; 16, or 18, 20, 22, 24 in 24-bit words");
    auto* inputGainOpt = app.add_option ("--input-gain", o.inputGainDb, "gain in dB before the limiter, -60 to +60, like a clip gain (default 0)");
    auto* targetOpt = app.add_option ("--target", targetName, "master to a named delivery target (listed below)");
    auto* targetLufsOpt = app.add_option ("--target-lufs", targetLufs, "master to this integrated loudness, -60 to 0 LUFS: the input gain and threshold are "
                                                                       "searched for, peaks held at the ceiling (default -1 dB with a target)");
    app.add_flag ("--album", o.album, "with a target: one input gain and threshold for all inputs, the album's loudness on the target");
    app.add_flag ("--best-effort", o.bestEffort, "with a target it cannot reach: write the closest result instead of failing");
    auto* jobsOpt = app.add_option ("-j,--jobs", o.jobs, "files worked on at once, 1 to 64 (default: one per core)");
    app.add_option ("--bits", o.bits, "output word length: 16, 24, or 32 (float; not FLAC); default the input's, or the dither's");
    app.add_option ("--format", o.format, "format of outputs written into a folder: wav, w64, rf64, aiff, caf or flac (default: each input's)");
    app.add_option ("--plot", o.plot, "PNG of the waveforms and the gain reduction (a folder for several inputs)");
    app.add_flag ("--json", o.json, "print the report as JSON");
    app.add_flag ("-q,--quiet", o.quiet, "no progress bar and no report (but --json's); errors and warnings still show");
    app.add_flag ("-f,--force", o.force, "replace existing output files");
    app.add_flag ("--demo", o.demo, "render the built-in demo clip (10 s of synthesised music) instead of input files");

    // CLI11 wants argv order reversed in a vector.
    const auto spelledOut = withBareDitherSpelledOut (args);
    std::vector<std::string> reversed (spelledOut.rbegin(), spelledOut.rend());
    try
    {
        // CallForHelp and CallForVersion are caught before ParseError because CLI11 derives them
        // from it; in the other order help would be reported as an error.
        app.parse (reversed);
    }
    catch (const CLI::CallForHelp&)
    {
        result.message = app.help();
        return result;
    }
    catch (const CLI::CallForVersion&)
    {
        result.message = app.version() + "\n";
        return result;
    }
    catch (const CLI::ParseError& e)
    {
        result.exitCode = exitUsageError;
        result.message = oneLine (e.what()) + " (see --help)";
        return result;
    }

    // Each check below can end parsing with "return usage (...)": it sets the usage exit code and
    // the message and returns a copy of result.
    auto usage = [&result] (std::string message)
    {
        result.exitCode = exitUsageError;
        result.message = std::move (message);
        return result;
    };

    auto& s = o.settings;
    // Only options actually given override; an explicit 0 still counts as given.
    if (thresholdOpt->count()) s.thresholdDb = threshold;
    if (ceilingOpt->count())   s.ceilingDb = ceiling;
    if (lookaheadOpt->count()) s.lookaheadMs = lookahead;
    if (attackOpt->count())    s.attackMs = attack;
    if (releaseOpt->count())   s.releaseMs = release;
    if (gainOpt->count())      s.gainDb = gain;

    std::string error;
    if (presetOpt->count())
    {
        juce::String why;
        // Resolved against a fresh limiter's settings; null with a reason in why when the name or
        // file cannot be resolved, which ends parsing.
        s.preset = userPresets::resolve (juce::String::fromUTF8 (preset.c_str()), LimiterFilter().getFreshSettings(), why);
        if (! s.preset)
            return usage ("--preset: " + why.toStdString());
    }
    if (autoGainOpt->count() && ! parseOnOff ("--auto-gain", autoGain, s.autoGain, error))
        return usage (error);
    if (linkOpt->count() && ! parseOnOff ("--stereo-link", stereoLink, s.stereoLink, error))
        return usage (error);
    if (truePeakOpt->count() && ! parseOnOff ("--true-peak", truePeak, s.truePeak, error))
        return usage (error);
    if (ditherOpt->count())
    {
        // off sets depth 0; auto defers the depth to the output's word length, decided below or
        // per file; digits become a depth that validate checks. Digits are capped at three
        // characters so std::stoi cannot overflow on a long run of them.
        if (juce::String (dither).equalsIgnoreCase ("off"))
            s.ditherBits = 0;
        else if (juce::String (dither).equalsIgnoreCase ("auto"))
            o.ditherFollowsOutput = true;
        else if (juce::String (dither).containsOnly ("0123456789") && dither.size() <= 3)
            s.ditherBits = std::stoi (dither);
        else
            return usage ("--dither: '" + dither + "' is not one of off, auto, 16, 18, 20, 22, 24");
    }
    // validate returns the first complaint about the settings gathered so far; a non-empty one
    // ends parsing as a usage error.
    error = validate (s);
    if (! error.empty())
        return usage (error);

    // The negated form also refuses NaN, whose comparisons are all false.
    if (inputGainOpt->count() && ! (std::isfinite (o.inputGainDb) && std::abs (o.inputGainDb) <= 60.0))
        return usage ("--input-gain: " + juce::String (o.inputGainDb).toStdString() + " dB is outside -60 to +60 dB");
    if (jobsOpt->count() && (o.jobs < 1 || o.jobs > 64))
        return usage ("--jobs: " + std::to_string (o.jobs) + " is outside 1 to 64");
    // A named target sets both loudness and ceiling; --target-lufs then replaces the loudness and
    // --ceiling the ceiling. So "--target NAME --target-lufs -16" keeps the named ceiling and aims
    // at -16 LUFS.
    if (targetOpt->count() || targetLufsOpt->count())
    {
        LoudnessTarget target;
        if (targetOpt->count())
        {
            const auto* named = findNamedTarget (targetName);
            if (named == nullptr)
                return usage ("--target: '" + targetName + "' is not one of " + namedTargetList());
            target.lufs = named->lufs;
            target.ceilingDb = named->ceilingDb;
        }
        if (targetLufsOpt->count())
        {
            if (! (std::isfinite (targetLufs) && targetLufs >= -60.0 && targetLufs <= 0.0))
                return usage ("--target-lufs: " + juce::String (targetLufs).toStdString() + " LUFS is outside -60 to 0 LUFS");
            target.lufs = targetLufs;
        }
        // An explicit --ceiling wins over the named target's ceiling.
        if (s.ceilingDb)
            target.ceilingDb = *s.ceilingDb;
        // The search sets these; a value given for them would be silently lost.
        const char* chosen = thresholdOpt->count() ? "--threshold" : gainOpt->count() ? "--gain"
                           : inputGainOpt->count() ? "--input-gain" : (s.autoGain && ! *s.autoGain) ? "--auto-gain off" : nullptr;
        // The first of --threshold, --gain, --input-gain or "--auto-gain off" found is named in
        // the refusal.
        if (chosen != nullptr)
            return usage (std::string (chosen) + ": the loudness target chooses the input gain and the threshold, with auto-gain on");
        // Delivery ceilings are true-peak figures, and the target's ceiling
        // counts true peaks whatever the mode: the limiter holds them itself
        // unless told otherwise, and the search then sets its ceiling as
        // much lower as they need.
        if (! s.truePeak)
            s.truePeak = true;
        // Only an unset mode becomes true-peak; an explicit "--true-peak off" stays off and is
        // recorded in the target, which the search then allows for.
        target.truePeak = *s.truePeak;
        o.target = target;
    }
    else if (o.album || o.bestEffort)
        return usage (std::string (o.album ? "--album" : "--best-effort") + ": needs a loudness target (--target-lufs or --target)");

    // 0 means --bits was not given.
    if (! (o.bits == 0 || o.bits == 16 || o.bits == 24 || o.bits == 32))
        return usage ("--bits: " + std::to_string (o.bits) + " is not one of 16, 24, 32");
    // With auto dither and a known word length the dither depth equals it. 32 is refused through
    // the checker's float message, with 24 standing for any integer dither.
    if (o.ditherFollowsOutput && o.bits != 0)
    {
        // The word length is known now: the dither is simply that one.
        o.ditherFollowsOutput = false;
        if (o.bits == 32)
            return usage (checkDitherAgainstWordLength (24, 32));
        s.ditherBits = o.bits;
    }
    else if (s.ditherBits.value_or (0) != 0)
    {
        // Without --bits the dither says what word length to write.
        if (o.bits == 0)
            o.bits = *s.ditherBits == 16 ? 16 : 24;
        error = checkDitherAgainstWordLength (*s.ditherBits, o.bits);
        if (! error.empty())
            return usage (error);
    }
    // Normalised before lookup and stored, so ".FLAC" becomes "flac", which outputName later
    // appends as the extension.
    if (! o.format.empty())
    {
        const auto f = juce::String (o.format).toLowerCase().trimCharactersAtStart (".");
        if (formatForExtension (f) == nullptr)
            return usage ("--format: " + whyNotAnOutputFormat (f));
        o.format = f.toStdString();
    }
    // Paths go through the framework's strings, which are Unicode: a name
    // whose bytes are not UTF-8 would be read or written under another name.
    for (const auto* path : { &o.output, &o.plot })
        if (! juce::CharPointer_UTF8::isValidString (path->c_str(), (int) path->size()))
            return usage (oneLine (*path) + ": names that are not UTF-8 text are not supported; rename it");
    // Input paths pass the same UTF-8 check as the output and plot paths above.
    for (const auto& path : o.inputs)
        if (! juce::CharPointer_UTF8::isValidString (path.c_str(), (int) path.size()))
            return usage (oneLine (path) + ": names that are not UTF-8 text are not supported; rename it");
    // --demo and input files exclude each other, and one of them is required.
    if (o.demo && ! o.inputs.empty())
        return usage ("--demo: takes no input files");
    if (! o.demo && o.inputs.empty())
        return usage ("no input files (give some, or --demo; see --help)");
    // Only the demo run may omit --output; planJobs then uses veltrane-demo.wav.
    if (! o.demo && o.output.empty())
        return usage ("--output: required (a file, or a folder for several inputs)");

    // The only place run becomes true.
    result.run = true;
    return result;
}

// Builds every job and checks every target before anything is created. exitCode starts as a usage
// error for path-shape problems and becomes a file error once jobs exist, except for extension or
// bit-depth problems. failedJob points at the job being checked when a check fails, is set to
// jobs.size() on success, and is left untouched when planning fails before the jobs are checked.
bool planJobs (const CommandLine& o, std::vector<PlannedJob>& jobs, std::string& error, int& exitCode, size_t* failedJob)
{
    jobs.clear();
    exitCode = exitUsageError;

    // More than one input always means a folder for outputs and plots.
    const bool several = o.inputs.size() > 1;
    // Only the demo can arrive here without an output, since parseCommandLine requires one
    // otherwise.
    const std::string outputPath = o.output.empty() ? std::string ("veltrane-demo.wav") : o.output;
    const bool outputIsFolder = several || isFolderPath (outputPath);
    const juce::File output = resolve (outputPath);

    // An existing file cannot serve as the folder several outputs go into.
    if (several && output.existsAsFile())
    {
        error = "--output: " + pathText (output) + " is a file; several inputs need a folder";
        return false;
    }
    // A name like x.wav would otherwise become a folder of that name.
    auto namesAFile = [] (const std::string& path, const juce::File& resolved, bool audio)
    {
        const auto ext = resolved.getFileExtension();
        // A path counts as naming a file when it lacks a trailing '/', is not an existing folder,
        // and has an audio extension (or .png for plots). For example "-o out.wav" with two inputs
        // is refused, while "-o out.wav/" means a folder.
        return path.back() != '/' && ! resolved.isDirectory() && (audio ? isAudioFileExtension (ext) : ext.equalsIgnoreCase (".png"));
    };
    if (several && namesAFile (outputPath, output, true))
    {
        error = "--output: " + pathText (output) + " names a file, but several inputs need a folder (end it with / to mean one)";
        return false;
    }
    // The plot path is a folder for several inputs or when it is folder-shaped; a single plot file
    // must end in .png.
    const bool plotIsFolder = ! o.plot.empty() && (several || isFolderPath (o.plot));
    const juce::File plot = o.plot.empty() ? juce::File() : resolve (o.plot);
    if (! o.plot.empty() && ! plotIsFolder && ! plot.hasFileExtension ("png"))
    {
        error = "--plot: " + pathText (plot) + " must be a .png file";
        return false;
    }
    if (several && ! o.plot.empty() && namesAFile (o.plot, plot, false))
    {
        error = "--plot: " + pathText (plot) + " names a file, but several inputs need a folder (end it with / to mean one)";
        return false;
    }
    if (plotIsFolder && plot.existsAsFile())
    {
        error = "--plot: " + pathText (plot) + " is a file; several inputs need a folder";
        return false;
    }

    // Into a folder each output keeps its input's format, unless --format
    // says otherwise or that format is only read (MP3, Ogg, Opus): WAV then.
    auto outputName = [&o] (const juce::File& input)
    {
        // For example a.flac stays a.flac and a.mp3 becomes a.wav; with --format caf both become
        // a.caf.
        if (o.format.empty() && formatForExtension (input.getFileExtension()) != nullptr)
            return input.getFileName();
        return input.getFileNameWithoutExtension() + "." + juce::String (o.format.empty() ? "wav" : o.format);
    };

    // An empty input File marks the demo job; later code tests for it to use the built-in clip and
    // its name.
    if (o.demo)
        jobs.push_back ({ juce::File(), outputIsFolder ? output.getChildFile ("veltrane-demo.wav") : output,
                          o.plot.empty() ? juce::File() : (plotIsFolder ? plot.getChildFile ("veltrane-demo.png") : plot) });
    for (const auto& in : o.inputs)
    {
        const auto input = resolve (in);
        PlannedJob job;
        job.input = input;
        job.output = outputIsFolder ? output.getChildFile (outputName (input)) : output;
        if (! o.plot.empty())
            job.plot = plotIsFolder ? plot.getChildFile (input.getFileNameWithoutExtension() + ".png") : plot;
        jobs.push_back (job);
    }

    // From here a refusal is about files on disk, so it is a file error unless the extension or
    // bit depth is at fault.
    exitCode = exitFileError;
    std::set<juce::String> targets;
    for (size_t k = 0; k < jobs.size(); ++k)
    {
        const auto& job = jobs[k];
        if (failedJob != nullptr)
            *failedJob = k;
        // Empty targets, such as a job without a plot, are skipped.
        for (const auto& target : { job.output, job.plot })
        {
            if (target == juce::File())
                continue;
            const bool isPlot = target == job.plot;
            if (! isPlot)
            {
                // The extension must be writable: "x.mp3" is refused with whyNotAnOutputFormat's
                // reason.
                const auto* format = formatForExtension (target.getFileExtension());
                if (format == nullptr)
                {
                    exitCode = exitUsageError;
                    error = pathText (target) + ": " + whyNotAnOutputFormat (target.getFileExtension());
                    return false;
                }
                // With inputBits 0 this only checks the requested depth against the format; for
                // example --bits 32 into a .flac is refused here, before any render.
                if (o.bits != 0 && chooseBitDepth (*format, o.bits, 0, error) == 0)
                {
                    exitCode = exitUsageError;
                    return false;
                }
            }
            // isSameFile also sees through links, so an input can never be its own output or plot.
            for (const auto& in : o.inputs)
                if (isSameFile (resolve (in), target))
                {
                    error = pathText (target) + ": is an input file; it is never overwritten";
                    return false;
                }
            // Catches two jobs aiming at one path, for example a/song.wav and b/song.wav into one
            // folder, or a plot named like an output.
            if (! targets.insert (target.getFullPathName()).second)
            {
                error = pathText (target) + ": two results would be written to this same file";
                return false;
            }
            if (target.isDirectory())
            {
                error = pathText (target) + ": is a folder";
                return false;
            }
            if (target.exists() && ! o.force)
            {
                error = pathText (target) + ": already exists (use --force to replace it)";
                return false;
            }
            const auto parent = target.getParentDirectory();
            // Only the output or plot folder itself may be missing, as makeFolders creates it
            // later; any other missing parent is refused now.
            const bool folderWeCreate = (outputIsFolder && parent == output) || (plotIsFolder && parent == plot);
            if (! parent.isDirectory() && ! folderWeCreate)
            {
                error = pathText (target) + ": its folder " + pathText (parent) + " does not exist";
                return false;
            }
        }
    }
    // Past the last job: no single job is to blame.
    if (failedJob != nullptr)
        *failedJob = jobs.size();
    return true;
}

namespace
{
// One file's way through the run: what it printed, in order, and its report.
struct JobResult
{
    // Lines are buffered rather than printed at once so that print can emit each job's lines and
    // report in input order.
    std::vector<std::pair<bool, std::string>> lines;   // (to stderr, text)
    RenderReport report;
    // Kept after render for the album's programme loudness, measured across all files.
    std::shared_ptr<LoudnessMeter> outputMeter;
    // The highest exit code this file has met; failed and render only ever raise it.
    int code = exitOk;
    // Only rendered jobs get a human-readable report.
    bool rendered = false;
};

// Stands in for an input path in reports of the demo job.
std::string demoName() { return "demo clip (built in)"; }
}

int runCommandLine (const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    bool showProgress, const std::atomic<bool>* cancel)
{
    // Every message to the error stream goes through here with the program name in front.
    auto complain = [&err] (const std::string& message) { err << programName << ": " << message << '\n'; };
    // The catalogue command receives the remaining arguments, without the word itself.
    if (! args.empty() && args.front() == "catalogue")
        return runCatalogueCommand ({ args.begin() + 1, args.end() }, out, err, cancel);

    const auto parsed = parseCommandLine (args);
    if (! parsed.run)
    {
        // Help and version text goes to standard output; any other message is an error.
        if (parsed.exitCode == exitOk)
            out << parsed.message;
        else
            complain (parsed.message);
        return parsed.exitCode;
    }
    const auto& o = parsed.options;

    std::vector<PlannedJob> jobs;
    std::string error;
    int exitCode = exitOk;
    // Stays at this maximum when planJobs fails before checking jobs, which marks the error as one
    // shared by every job.
    size_t failedJob = std::numeric_limits<size_t>::max();
    if (! planJobs (o, jobs, error, exitCode, &failedJob))
    {
        complain (error);
        // Nothing is rendered when an output cannot be: each input says so.
        if (o.json && ! jobs.empty())
        {
            // Each planned job gets a report so JSON readers see every input. With three jobs and
            // failedJob 1, job 1 carries the error and jobs 0 and 2 carry "not rendered: "
            // followed by it; a failure shared by all gives each job the plain error.
            std::vector<RenderReport> reports (jobs.size());
            for (size_t i = 0; i < jobs.size(); ++i)
            {
                reports[i].inputName = jobs[i].input == juce::File() ? demoName() : pathText (jobs[i].input);
                reports[i].outputName = pathText (jobs[i].output);
                reports[i].error = i == failedJob || failedJob >= jobs.size() ? error : "not rendered: " + error;
            }
            out << jsonReport (reports) << std::flush;
        }
        return exitCode;
    }

    // Temporaries left behind by a run killed outright (or a power cut) in
    // the folders about to be written into; those of live runs are locked.
    {
        // A set, so a folder shared by many outputs and plots is swept once.
        std::set<juce::String> folders;
        for (const auto& job : jobs)
            for (const auto& target : { job.output, job.plot })
                if (target != juce::File())
                    folders.insert (target.getParentDirectory().getFullPathName());
        for (const auto& folder : folders)
        {
            std::vector<std::string> failures;
            // --quiet hides only the notes of removal; failures to remove are always shown.
            for (const auto& removed : removeStaleTemporaries (juce::File (folder), failures))
                if (! o.quiet)
                    complain ("removed " + removed + ", left by an earlier run that was stopped");
            for (const auto& failure : failures)
                complain ("warning: " + failure);
        }
    }

    const int threads = o.jobs > 0 ? o.jobs : machineCores();
    // The progress label names the single file ("demo" for the clip), or counts the files.
    Console console (err, showProgress && ! o.quiet, jobs.size(),
                     jobs.size() == 1 ? (jobs[0].input == juce::File() ? std::string ("demo") : jobs[0].input.getFileName().toStdString())
                                      : std::to_string (jobs.size()) + " files");
    std::vector<JobResult> results (jobs.size());
    std::vector<std::unique_ptr<AudioInput>> inputs (jobs.size());
    std::vector<RenderRequest> requests (jobs.size());

    // Folders this run made for its outputs: any left empty at the end (a
    // failed album, a file that could not be rendered) are removed again.
    std::mutex foldersMutex;
    // Holds every folder prepare created, ancestors included, for the sweep at the end.
    std::vector<juce::File> foldersMade;

    // Replaces the file's report with one holding only the names and the error, and keeps the
    // higher exit code. With say false the message goes only into the report, so it shows only in
    // the JSON.
    auto failed = [&] (size_t i, const std::string& message, int code, bool say = true)
    {
        auto& r = results[i];
        if (say)
            r.lines.push_back ({ true, message });
        r.report = RenderReport();
        r.report.inputName = jobs[i].input == juce::File() ? demoName() : pathText (jobs[i].input);
        r.report.outputName = pathText (jobs[i].output);
        r.report.error = message;
        r.code = std::max (r.code, code);
    };

    // Opens the input and works out its request; false when the file has
    // failed already.
    auto prepare = [&] (size_t i)
    {
        const auto& job = jobs[i];
        // Once cancelled, files not yet started get an error in their report and print nothing.
        if (cancel != nullptr && cancel->load())
        {
            // The interrupted file said so already; the rest only go into the JSON.
            failed (i, pathText (job.output) + ": interrupted; not rendered", exitFileError, false);
            return false;
        }
        std::string message;
        // The demo clip is synthesised at 44.1 kHz for each demo job.
        if (job.input == juce::File())
            inputs[i] = makeMemoryInput (makeDemoClip (44100.0), 44100.0, demoName());
        else
            inputs[i] = openAudioFile (job.input, message);
        if (inputs[i] == nullptr)
        {
            failed (i, message, exitFileError);
            return false;
        }
        // An output its format cannot hold is refused now, before a search
        // or a render spends time on it.
        if (const auto* format = formatForExtension (job.output.getFileExtension()))
            if (const int bits = chooseBitDepth (*format, o.bits, inputs[i]->getBitsPerSample(), message); bits != 0)
                if (auto tooLarge = checkOutputSize (*format, inputs[i]->getLengthInSamples(), inputs[i]->getNumChannels(),
                                                     bits, inputs[i]->getMetadata().bytes());
                    ! tooLarge.empty())
                {
                    failed (i, pathText (job.output) + ": " + tooLarge, exitFileError);
                    inputs[i].reset();
                    return false;
                }
        auto& request = requests[i];
        request.output = job.output;
        request.plot = job.plot;
        request.bits = o.bits;
        request.settings = o.settings;
        request.inputGainDb = o.inputGainDb;
        request.cancel = cancel;
        // With a target the search fills the first 70% of the file's bar and the render the rest:
        // halfway through the render shows 0.3 + 0.7 × 0.5 = 0.65. Without a target the render
        // fills the whole bar.
        request.progress = [&console, i, weight = o.target ? 0.3 : 1.0] (double f) { console.progress (i, 1.0 - weight + weight * f); };
        // Auto dither with no --bits is resolved per file, from the depth chooseBitDepth picks for
        // this format and input. A 24-bit input into .wav gets 24-bit dither; an input whose depth
        // comes out as 32 (float) is refused; an unknown extension leaves dither off.
        if (o.ditherFollowsOutput)
        {
            const auto* format = formatForExtension (job.output.getFileExtension());
            const int bits = format != nullptr ? chooseBitDepth (*format, o.bits, inputs[i]->getBitsPerSample(), message) : 0;
            if (bits == 32)
            {
                failed (i, pathText (job.output) + ": " + checkDitherAgainstWordLength (24, 32), exitUsageError);
                return false;
            }
            request.settings.ditherBits = bits;
        }
        // Files worked on at once may share a folder that none of them found:
        // when another thread makes it first, this mkdir fails but the folder is there.
        for (const auto& folder : { job.output.getParentDirectory(), job.plot.getParentDirectory() })
            if (folder != juce::File() && ! folder.isDirectory())
            {
                std::vector<juce::File> missing;
                // Collects the folder and each missing ancestor before creating them, stopping at
                // an existing folder or the root, so only folders this run made are recorded for
                // removal.
                for (auto f = folder; f != juce::File() && ! f.isDirectory() && f != f.getParentDirectory(); f = f.getParentDirectory())
                    missing.push_back (f);
                // makeFolders is expected to succeed when another worker made the folder first.
                if (! makeFolders (folder))
                {
                    failed (i, pathText (folder) + ": cannot create this folder", exitFileError);
                    return false;
                }
                // Several workers may append at once.
                std::lock_guard<std::mutex> lock (foldersMutex);
                foldersMade.insert (foldersMade.end(), missing.begin(), missing.end());
            }
        return true;
    };

    // Builds one track per member from its open input and current settings, and runs the search
    // over them; album runs pass all threads, single files pass one.
    auto searchFor = [&] (const std::vector<size_t>& members, int searchThreads)
    {
        TargetSearch search;
        search.target = *o.target;
        search.bestEffort = o.bestEffort;
        search.threads = searchThreads;
        search.cancel = cancel;
        search.name = members.size() == 1 ? inputs[members[0]]->getName()
                                          : "the album (" + std::to_string (members.size()) + " files)";
        // The search's own 0 to 1 maps onto 0 to 0.7 of each member's bar; the render then
        // supplies the rest.
        search.progress = [&console, members] (double f) { for (auto i : members) console.progress (i, 0.7 * f); };
        std::vector<TargetTrack> tracks;
        for (auto i : members)
            tracks.push_back ({ inputs[i].get(), requests[i].settings });
        return searchLoudnessTarget (tracks, search);
    };

    // track: the file's place among those searched together.
    auto applyTarget = [&] (size_t i, const TargetResult& found, size_t track)
    {
        // Copies the search's settings and input gain onto the request. Per-track statistics and
        // audio the search already processed are passed on when present, so the render can reuse
        // them.
        requests[i].settings = found.settingsFor (requests[i].settings);
        requests[i].inputGainDb = found.inputGainDb;
        if (track < found.inputStats.size())
            requests[i].inputStats = found.inputStats[track];
        // processed points into found, so found must outlive this file's render; both callers keep
        // it alive until their renders have returned.
        if (found.output != nullptr && track < found.output->size())
            requests[i].processed = &(*found.output)[track];
        auto& t = requests[i].target;
        t.active = true;
        t.lufs = o.target->lufs;
        t.ceilingDb = o.target->ceilingDb;
        t.truePeak = o.target->truePeak;
        t.reached = found.reached;
        t.shortfall = found.shortfall;
        t.passes = found.passes;
    };

    auto render = [&] (size_t i, const TargetResult* found)
    {
        // The input is dropped right after its render so its memory is freed before other files
        // finish.
        auto outcome = renderFile (*inputs[i], requests[i]);
        inputs[i].reset();
        auto& r = results[i];
        if (! outcome.ok)
        {
            failed (i, outcome.error, exitFileError);
            return;
        }
        auto& report = outcome.report;
        if (found != nullptr)
        {
            const auto& t = report.target;
            // A search that ends ok without reaching the target is written with a warning.
            if (! found->reached)
                report.warnings.push_back (report.outputName + ": target missed, written anyway (--best-effort): " + found->shortfall);
            // The file as written is what was promised; rounding to its words
            // could in principle undo what the search found. Then the
            // target is not reached, as for one the search missed.
            else if (! o.album && (std::abs (report.output.integratedLufs - t.lufs) > targetToleranceLu
                                   || report.outputPeakForCeiling() > t.ceilingDb))
            {
                report.target.reached = false;
                report.target.shortfall = "as written, " + juce::String (report.output.integratedLufs, 2).toStdString()
                                        + " LUFS and peaks at " + juce::String (report.outputPeakForCeiling(), 2).toStdString()
                                        + " dBTP miss the target";
                report.warnings.push_back (report.outputName + ": " + report.target.shortfall);
                if (! o.bestEffort)
                    r.code = std::max (r.code, (int) exitFileError);
            }
        }
        // Warnings say the output is not what it should be: they show even
        // with --quiet.
        for (const auto& warning : report.warnings)
            r.lines.push_back ({ true, "warning: " + warning });
        // The report moves into the result only on success; failures have theirs set by failed.
        r.report = std::move (report);
        r.outputMeter = std::move (outcome.outputMeter);
        r.rendered = true;
    };

    // Reports go out in the order of the inputs, each as soon as it and
    // those before it are done.
    std::mutex printing;
    // printed is the next job to print; finished marks jobs whose work is done. If job 2 ends
    // first nothing prints; when job 0 ends, job 0 prints and printing stops at job 1; when job 1
    // ends, jobs 1 and 2 both print.
    size_t printed = 0;
    std::vector<bool> finished (jobs.size(), false);
    auto print = [&] (size_t i)
    {
        std::lock_guard<std::mutex> lock (printing);
        finished[i] = true;
        while (printed < jobs.size() && finished[printed])
        {
            auto& r = results[printed];
            for (const auto& [toErr, text] : r.lines)
                console.write (toErr ? err : out, toErr ? std::string (programName) + ": " + text + "\n" : text);
            if (r.rendered && ! o.quiet && ! o.json)
                console.write (out, humanReport (r.report) + (printed + 1 < jobs.size() ? "\n" : ""));
            ++printed;
        }
    };
    // Album: files are prepared one after another, then searched together.
    if (o.target && o.album)
    {
        // One search for all files: every input must be there, or the
        // album's loudness would be measured without it.
        std::vector<size_t> members;
        bool allOpen = true;
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            if (prepare (i))
                members.push_back (i);
            else
                allOpen = false;
        }
        TargetResult found;
        // The search runs only when every file opened, as the album's loudness needs all of them.
        if (allOpen)
            found = searchFor (members, threads);
        if (! allOpen || ! found.ok)
        {
            // One line for the album; each of its files carries it in the JSON.
            const std::string why = ! allOpen ? "not rendered: the album is measured as a whole, and a file of it could not be read"
                                        : found.error;
            // Only the first member prints the album's reason; the others carry it only in the
            // JSON. An interrupted search gives each file its own "nothing written" line in its
            // report.
            for (size_t k = 0; k < members.size(); ++k)
            {
                const auto i = members[k];
                const bool interrupted = found.error == "interrupted";
                failed (i, interrupted ? pathText (jobs[i].output) + ": interrupted; nothing written" : why, exitFileError, k == 0);
                inputs[i].reset();
            }
        }
        else
        {
            for (size_t k = 0; k < members.size(); ++k)
                applyTarget (members[k], found, k);
            // All files render in parallel against the one shared result, which lives until
            // parallelFor returns.
            parallelFor ((int) members.size(), threads, [&] (int k) { render (members[(size_t) k], &found); });

            // The album as written, measured as one programme.
            std::vector<const LoudnessMeter*> meters;
            // The peak starts at minus infinity so the first rendered file sets it.
            double inputLufs = found.inputLufs, peak = -INFINITY;
            for (auto i : members)
                if (results[i].rendered)
                {
                    meters.push_back (results[i].outputMeter.get());
                    peak = std::max (peak, results[i].report.outputPeakForCeiling());
                }
            // Loudness of the rendered files measured together as one programme, not an average of
            // their figures.
            const double albumLufs = LoudnessMeter::programmeLoudness (meters);
            for (auto i : members)
            {
                auto& t = results[i].report.target;
                t.album = true;
                t.albumTracks = (int) members.size();
                t.albumInputLufs = inputLufs;
                t.albumOutputLufs = albumLufs;
                t.albumOutputPeakDb = peak;
            }
            // Warned only when the search reached the target and every file was rendered, and
            // attached to the last file so it prints after all the reports.
            if (found.reached && meters.size() == members.size()
                && (std::abs (albumLufs - o.target->lufs) > targetToleranceLu || peak > o.target->ceilingDb))
                results[members.back()].lines.push_back ({ true, "warning: the album as written, " + juce::String (albumLufs, 2).toStdString()
                                                                 + " LUFS and peaks at " + juce::String (peak, 2).toStdString()
                                                                 + " dB, misses the target" });
        }
        // Printed in order only after every render, since the album's figures fill each report
        // afterwards.
        for (size_t i = 0; i < jobs.size(); ++i)
            print (i);
    }
    else
    {
        // Each file on its own, several at once.
        parallelFor ((int) jobs.size(), threads, [&] (int k)
        {
            const auto i = (size_t) k;
            if (prepare (i))
            {
                if (o.target)
                {
                    // One thread per search here, because files are already worked on in parallel.
                    const auto found = searchFor ({ i }, 1);
                    if (! found.ok)
                    {
                        inputs[i].reset();
                        failed (i, found.error == "interrupted" ? pathText (jobs[i].output) + ": interrupted; nothing written" : found.error,
                                exitFileError);
                    }
                    else
                    {
                        applyTarget (i, found, 0);
                        render (i, &found);
                    }
                }
                else
                {
                    render (i, nullptr);
                }
            }
            // Called for every job, even one that failed to prepare, so printing never stalls on a
            // gap.
            print (i);
        });
    }

    // Deepest first; rmdir leaves a folder that holds anything.
    std::sort (foldersMade.begin(), foldersMade.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().length() > b.getFullPathName().length(); });
    // Sorting by path length puts children before parents, for example out/a/b before out/a. rmdir
    // refuses a folder that holds anything, so folders holding any output stay.
    for (const auto& folder : foldersMade)
        ::rmdir (folder.getFullPathName().toRawUTF8());

    // The run's exit status is the highest of all files' codes.
    int result = exitOk;
    std::vector<RenderReport> reports;
    for (auto& r : results)
    {
        result = std::max (result, r.code);
        reports.push_back (std::move (r.report));
    }
    // Asked for by name, the JSON comes even with --quiet.
    if (o.json)
        console.write (out, jsonReport (reports));
    // The JSON comes after every report, even with --quiet, since it was asked for by name.
    return result;
}
