#include "CommandLine.h"

#include "AudioFiles.h"
#include "DemoClip.h"
#include "RenderJob.h"
#include "Report.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <map>
#include <ostream>
#include <set>

namespace
{
constexpr const char* programName = "veltrane-render";

std::string oneLine (std::string text)
{
    for (auto& ch : text)
        if (ch == '\n' || ch == '\r')
            ch = ' ';
    while (! text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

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

bool isFolderPath (const std::string& path)
{
    return ! path.empty() && (path.back() == '/' || juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (path)).isDirectory());
}

juce::File resolve (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

std::string pathText (const juce::File& f) { return f.getFullPathName().toStdString(); }
}

ParsedCommandLine parseCommandLine (const std::vector<std::string>& args)
{
    ParsedCommandLine result;
    auto& o = result.options;

    CLI::App app { "Renders audio files through the Veltrane look-ahead limiter: the plug-in's own "
                   "processing (compressor pre-stage, limiter, dither), aligned with the input sample "
                   "for sample, with a loudness report before and after.",
                   programName };
    app.set_version_flag ("--version", std::string (programName) + " " + JucePlugin_VersionString);
    app.footer ("Output format from the output's extension: .wav, .aif/.aiff or .flac.\n"
                "Exit status: 0 done, 1 a file could not be read or written, 2 bad command line.\n"
                "Example: veltrane-render song.wav -o song-limited.wav --threshold -6 --plot song.png");

    std::string autoGain, stereoLink, dither, truePeak;
    double threshold = 0, ceiling = 0, lookahead = 0, attack = 0, release = 0, gain = 0;

    app.add_option ("inputs", o.inputs, "WAV, AIFF or FLAC files, mono or stereo, any sample rate");
    app.add_option ("-o,--output", o.output, "output file, or a folder for several inputs (created if missing); with --demo, veltrane-demo.wav by default");
    auto* thresholdOpt = app.add_option ("-t,--threshold", threshold, "limiter threshold in dB, 0 to -20 (default -0.1)");
    auto* ceilingOpt = app.add_option ("-c,--ceiling", ceiling, "output ceiling in dB, 0 to -20 (default -0.1)");
    auto* lookaheadOpt = app.add_option ("--lookahead", lookahead, "look-ahead in ms, 1 to 5 (default 1)");
    auto* attackOpt = app.add_option ("--attack", attack, "pre-stage attack in ms, 0.22 to 180.95 (default 2.03)");
    auto* releaseOpt = app.add_option ("--release", release, "pre-stage release in ms, 32.78 to 1801.20 (default 124.61)");
    auto* autoGainOpt = app.add_option ("--auto-gain", autoGain, "on (default): peaks land at the ceiling; off: --gain applies");
    auto* gainOpt = app.add_option ("--gain", gain, "output gain in dB, -10 to +20, with --auto-gain off (default: the ceiling)");
    auto* linkOpt = app.add_option ("--stereo-link", stereoLink, "on (default): one gain for both channels; off: one per channel");
    auto* truePeakOpt = app.add_option ("--true-peak", truePeak, "on: keep the reconstructed waveform's peaks (between samples) under the ceiling; off (default): the samples'");
    auto* ditherOpt = app.add_option ("--dither", dither, "off (default), 16, 18, 20, 22 or 24 bits");
    app.add_option ("--bits", o.bits, "output word length: 16, 24, or 32 (float, WAV only); default the input's");
    app.add_option ("--format", o.format, "format of outputs written into a folder: wav, aiff or flac (default: each input's)");
    app.add_option ("--plot", o.plot, "PNG of the waveforms and the gain reduction (a folder for several inputs)");
    app.add_flag ("--json", o.json, "print the report as JSON");
    app.add_flag ("-q,--quiet", o.quiet, "no progress bar and no report");
    app.add_flag ("-f,--force", o.force, "replace existing output files");
    app.add_flag ("--demo", o.demo, "render the built-in demo clip (10 s of synthesised music) instead of input files");

    // CLI11 wants argv order reversed in a vector.
    std::vector<std::string> reversed (args.rbegin(), args.rend());
    try
    {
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

    auto usage = [&result] (std::string message)
    {
        result.exitCode = exitUsageError;
        result.message = std::move (message);
        return result;
    };

    auto& s = o.settings;
    if (thresholdOpt->count()) s.thresholdDb = threshold;
    if (ceilingOpt->count())   s.ceilingDb = ceiling;
    if (lookaheadOpt->count()) s.lookaheadMs = lookahead;
    if (attackOpt->count())    s.attackMs = attack;
    if (releaseOpt->count())   s.releaseMs = release;
    if (gainOpt->count())      s.gainDb = gain;

    std::string error;
    if (autoGainOpt->count() && ! parseOnOff ("--auto-gain", autoGain, s.autoGain, error))
        return usage (error);
    if (linkOpt->count() && ! parseOnOff ("--stereo-link", stereoLink, s.stereoLink, error))
        return usage (error);
    if (truePeakOpt->count() && ! parseOnOff ("--true-peak", truePeak, s.truePeak, error))
        return usage (error);
    if (ditherOpt->count())
    {
        if (juce::String (dither).equalsIgnoreCase ("off"))
            s.ditherBits = 0;
        else if (juce::String (dither).containsOnly ("0123456789") && dither.size() <= 3)
            s.ditherBits = std::stoi (dither);
        else
            return usage ("--dither: '" + dither + "' is not one of off, 16, 18, 20, 22, 24");
    }
    error = validate (s);
    if (! error.empty())
        return usage (error);

    if (! (o.bits == 0 || o.bits == 16 || o.bits == 24 || o.bits == 32))
        return usage ("--bits: " + std::to_string (o.bits) + " is not one of 16, 24, 32");
    if (! o.format.empty())
    {
        const auto f = juce::String (o.format).toLowerCase();
        if (f != "wav" && f != "aiff" && f != "aif" && f != "flac")
            return usage ("--format: '" + o.format + "' is not one of wav, aiff, flac");
        o.format = f.toStdString();
    }
    if (o.demo && ! o.inputs.empty())
        return usage ("--demo: takes no input files");
    if (! o.demo && o.inputs.empty())
        return usage ("no input files (give some, or --demo; see --help)");
    if (! o.demo && o.output.empty())
        return usage ("--output: required (a file, or a folder for several inputs)");

    result.run = true;
    return result;
}

bool planJobs (const CommandLine& o, std::vector<PlannedJob>& jobs, std::string& error, int& exitCode)
{
    jobs.clear();
    exitCode = exitUsageError;

    const bool several = o.inputs.size() > 1;
    const std::string outputPath = o.output.empty() ? std::string ("veltrane-demo.wav") : o.output;
    const bool outputIsFolder = several || isFolderPath (outputPath);
    const juce::File output = resolve (outputPath);

    if (several && output.existsAsFile())
    {
        error = "--output: " + pathText (output) + " is a file; several inputs need a folder";
        return false;
    }
    const bool plotIsFolder = ! o.plot.empty() && (several || isFolderPath (o.plot));
    const juce::File plot = o.plot.empty() ? juce::File() : resolve (o.plot);
    if (! o.plot.empty() && ! plotIsFolder && ! plot.hasFileExtension ("png"))
    {
        error = "--plot: " + pathText (plot) + " must be a .png file";
        return false;
    }
    if (plotIsFolder && plot.existsAsFile())
    {
        error = "--plot: " + pathText (plot) + " is a file; several inputs need a folder";
        return false;
    }

    auto outputName = [&o] (const juce::File& input)
    {
        if (o.format.empty())
            return input.getFileName();
        return input.getFileNameWithoutExtension() + "." + juce::String (o.format);
    };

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

    exitCode = exitFileError;
    std::set<juce::String> targets;
    for (const auto& job : jobs)
    {
        for (const auto& target : { job.output, job.plot })
        {
            if (target == juce::File())
                continue;
            const bool isPlot = target == job.plot;
            if (! isPlot)
            {
                auto format = formatForExtension (target.getFileExtension());
                if (format == nullptr)
                {
                    exitCode = exitUsageError;
                    error = pathText (target) + ": unknown output format '" + target.getFileExtension().toStdString()
                          + "' (use .wav, .aif, .aiff or .flac)";
                    return false;
                }
                if (o.bits != 0 && chooseBitDepth (*format, o.bits, 0, error) == 0)
                {
                    exitCode = exitUsageError;
                    return false;
                }
            }
            for (const auto& in : o.inputs)
                if (isSameFile (resolve (in), target))
                {
                    error = pathText (target) + ": is an input file; it is never overwritten";
                    return false;
                }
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
            const bool folderWeCreate = (outputIsFolder && parent == output) || (plotIsFolder && parent == plot);
            if (! parent.isDirectory() && ! folderWeCreate)
            {
                error = pathText (target) + ": its folder " + pathText (parent) + " does not exist";
                return false;
            }
        }
    }
    return true;
}

namespace
{
// A progress bar on one terminal line, drawn only once a file has taken a
// moment, so short renders stay quiet.
class TerminalProgress
{
public:
    TerminalProgress (std::ostream& s, std::string n) : stream (s), name (std::move (n)) {}
    ~TerminalProgress() { if (drawn) stream << "\r\033[K" << std::flush; }

    void update (double fraction)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - start < std::chrono::milliseconds (300) || now - lastDraw < std::chrono::milliseconds (100))
            return;
        lastDraw = now;
        drawn = true;
        const int width = 30;
        const int filled = juce::jlimit (0, width, (int) (fraction * width));
        stream << "\r" << name << " [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.')
               << "] " << (int) (fraction * 100.0) << "%" << std::flush;
    }

private:
    std::ostream& stream;
    std::string name;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), lastDraw {};
    bool drawn = false;
};
}

int runCommandLine (const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    bool showProgress, const std::atomic<bool>* cancel)
{
    auto complain = [&err] (const std::string& message) { err << programName << ": " << message << '\n'; };

    const auto parsed = parseCommandLine (args);
    if (! parsed.run)
    {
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
    if (! planJobs (o, jobs, error, exitCode))
    {
        complain (error);
        return exitCode;
    }

    // Every input is opened before anything is written, so a typo in the
    // last name does not leave a half-finished batch behind.
    std::vector<std::unique_ptr<AudioInput>> inputs;
    bool inputsOk = true;
    for (const auto& job : jobs)
    {
        if (job.input == juce::File())
        {
            inputs.push_back (makeMemoryInput (makeDemoClip (44100.0), 44100.0, "demo clip (built in)"));
            continue;
        }
        inputs.push_back (openAudioFile (job.input, error));
        if (inputs.back() == nullptr)
        {
            complain (error);
            inputsOk = false;
        }
    }
    if (! inputsOk)
        return exitFileError;

    std::vector<RenderReport> reports;
    int result = exitOk;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const auto& job = jobs[i];
        for (const auto& folder : { job.output.getParentDirectory(), job.plot.getParentDirectory() })
            if (folder != juce::File() && ! folder.isDirectory() && ! folder.createDirectory())
            {
                complain (pathText (folder) + ": cannot create this folder");
                return exitFileError;
            }

        RenderRequest request;
        request.output = job.output;
        request.plot = job.plot;
        request.bits = o.bits;
        request.settings = o.settings;
        request.cancel = cancel;
        std::unique_ptr<TerminalProgress> bar;
        if (showProgress && ! o.quiet)
        {
            bar = std::make_unique<TerminalProgress> (err, job.input == juce::File() ? std::string ("demo") : job.input.getFileName().toStdString());
            request.progress = [&bar] (double f) { bar->update (f); };
        }

        auto outcome = renderFile (*inputs[i], request);
        bar.reset();
        if (! outcome.ok)
        {
            complain (outcome.error);
            result = exitFileError;
            if (cancel != nullptr && cancel->load())
                break;
            continue;
        }
        if (! o.quiet && ! o.json)
            out << humanReport (outcome.report) << (i + 1 < jobs.size() ? "\n" : "") << std::flush;
        reports.push_back (std::move (outcome.report));
    }

    if (! o.quiet && o.json && ! reports.empty())
        out << jsonReport (reports) << std::flush;
    return result;
}
