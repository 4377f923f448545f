/*
 * Renders one catalogue unit, a single track or a whole album, into a UnitRecord. A unit's
 * settings are the command line's with the unit's ceiling and target laid over them.
 * unitSettingsJson spells them out, unitSettingsKey hashes them with the renderer version, and
 * unitFingerprint adds the album name, each output path and each input's content digest.
 * renderUnit checks and opens every input first, runs the loudness target search across all tracks
 * when there is a target, renders and hashes the tracks in turn, and finally checks the album as
 * written against the target. Every failure returns the record marked failed through its fail
 * helper.
 */
#include "UnitRenderer.h"

#include "AudioFiles.h"
#include "Folders.h"
#include "Json.h"
#include "LoudnessTarget.h"
#include "RenderJob.h"
#include "Sha256.h"
#include "TagCopy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

std::string rendererVersion()
{
    // Part of the settings key, so a new program, libsndfile or tag library version changes every
    // fingerprint.
    return std::string ("veltrane-render ") + JucePlugin_VersionString + " (" + sf_version_string() + ", " + tagLibraryVersion() + ")";
}

namespace
{
// The processor's own defaults, for settings left unset.
constexpr double defaultThresholdDb = -0.1, defaultCeilingDb = -0.1, defaultLookaheadMs = 1.0,
                 defaultAttackMs = 2.03, defaultReleaseMs = 124.61;

LimiterSettings unitLimiterSettings (const CommandLine& o, const CatalogueUnit& u)
{
    // A unit ceiling overrides the command line's; a target turns true-peak limiting on only when
    // the command line left truePeak unset, so an explicit false stands.
    auto s = o.settings;
    if (u.ceilingDb)
        s.ceilingDb = *u.ceilingDb;
    if (u.target && ! s.truePeak)
        s.truePeak = true;
    return s;
}

std::optional<LoudnessTarget> unitTarget (const CommandLine& o, const CatalogueUnit& u)
{
    auto t = u.target;
    // The target's truePeak copies the limiter's choice, which is true unless the command line set
    // it false.
    if (t)
        t->truePeak = unitLimiterSettings (o, u).truePeak.value_or (true);
    return t;
}

double now()
{
    // Wall-clock seconds since the epoch, with fractions, used for started and finished.
    return std::chrono::duration<double> (std::chrono::system_clock::now().time_since_epoch()).count();
}
}

std::string unitSettingsJson (const CommandLine& o, const CatalogueUnit& u)
{
    const auto s = unitLimiterSettings (o, u);
    const auto target = unitTarget (o, u);
    JsonWriter w;
    w.beginObject();
    // With a target, threshold and input gain are written as words, since the search picks them,
    // and the target's ceiling takes the place of ceiling_db; without one, the effective figures
    // are written with defaults filled in.
    if (target)
    {
        w.key ("target_lufs").value (target->lufs);
        w.key ("target_ceiling_dbtp").value (target->ceilingDb);
        w.key ("threshold_db").value ("chosen by the target");
        w.key ("input_gain_db").value ("chosen by the target");
        w.key ("best_effort").value (o.bestEffort);
    }
    else
    {
        w.key ("target_lufs").null();
        w.key ("threshold_db").value (s.thresholdDb.value_or (defaultThresholdDb));
        w.key ("input_gain_db").value (o.inputGainDb);
    }
    if (! target)
        w.key ("ceiling_db").value (s.ceilingDb.value_or (defaultCeilingDb));
    w.key ("lookahead_ms").value (s.lookaheadMs.value_or (defaultLookaheadMs));
    w.key ("attack_ms").value (s.attackMs.value_or (defaultAttackMs));
    w.key ("release_ms").value (s.releaseMs.value_or (defaultReleaseMs));
    w.key ("auto_gain").value (s.autoGain.value_or (true));
    if (s.gainDb)
        w.key ("gain_db").value (*s.gainDb);
    else
        w.key ("gain_db").null();
    w.key ("stereo_link").value (s.stereoLink.value_or (true));
    w.key ("true_peak").value (s.truePeak.value_or (false));
    // Settings that depend on each file are spelled as words, so the text holds what was asked
    // rather than per-file results; bits 0, for example, gives "the input's".
    if (o.ditherFollowsOutput)
        w.key ("dither_bits").value ("the output's word length");
    else
        w.key ("dither_bits").value (s.ditherBits.value_or (0));
    w.key ("bits").value (o.bits == 0 ? std::string ("the input's") : std::to_string (o.bits));
    w.key ("format").value (o.format.empty() ? std::string ("the output's extension") : o.format);
    w.endObject();
    return w.text();
}

std::string unitSettingsKey (const CommandLine& o, const CatalogueUnit& u)
{
    // Only the version and the settings go in, no file contents, so this key can be compared
    // without reading any input.
    return sha256::ofText (rendererVersion() + "\n" + unitSettingsJson (o, u));
}

bool unitFingerprint (const CommandLine& o, const CatalogueUnit& u, std::string& fingerprint, std::string& error)
{
    // The hashed text is the settings key and album name, then for each track the output path and
    // the input's digest, one per line; changing one byte of an input, the order of tracks or an
    // output path changes the fingerprint. An unreadable input fails the whole fingerprint with
    // the digest's message.
    std::string text = unitSettingsKey (o, u) + "\n" + u.album + "\n";
    for (const auto& t : u.tracks)
    {
        std::string digest;
        if (! sha256::ofFile (t.input, digest, error))
            return false;
        text += t.output.getFullPathName().toStdString() + "\n" + digest + "\n";
    }
    fingerprint = sha256::ofText (text);
    return true;
}

namespace
{
void fillTrack (TrackRecord& t, const RenderReport& r)
{
    t.inputLufs = r.input.integratedLufs;
    t.inputLraLu = r.input.loudnessRangeLu;
    t.inputTruePeakDbtp = r.input.maxTruePeakDbtp();
    t.inputSamplePeakDbfs = r.input.maxSamplePeakDbfs();
    t.outputLufs = r.output.integratedLufs;
    t.outputLraLu = r.output.loudnessRangeLu;
    t.outputTruePeakDbtp = r.output.maxTruePeakDbtp();
    t.outputReconstructedPeakDbtp = r.output.maxReconstructedPeakDbtp();
    t.outputSamplePeakDbfs = r.output.maxSamplePeakDbfs();
    t.gainReductionDb = r.maxGainReductionDb;
    t.inputGainDb = r.inputGainDb;
    t.thresholdDb = r.thresholdDb;
    t.ceilingDb = r.ceilingDb;
    t.sampleRate = r.sampleRate;
    // Length from samples: 441000 samples at 44100 Hz gives 10 seconds; 0 when the rate is not
    // known.
    t.seconds = r.sampleRate > 0 ? (double) r.lengthInSamples / r.sampleRate : 0.0;
    t.channels = r.numChannels;
    t.bits = r.bitsPerSample;
    t.format = r.outputFormat;
    t.settings = r.settings;
    t.warnings = r.warnings;
}
}

UnitRecord renderUnit (const CommandLine& o, const CatalogueUnit& u, int threads, const std::atomic<bool>* cancel,
                       bool& interrupted)
{
    interrupted = false;
    UnitRecord record;
    record.id = u.id;
    record.album = u.album;
    record.settingsKey = unitSettingsKey (o, u);
    record.started = now();
    record.host = juce::SystemStats::getComputerName().toStdString();
    const auto target = unitTarget (o, u);
    record.hasTarget = target.has_value();
    if (target)
    {
        record.targetLufs = target->lufs;
        record.targetCeilingDb = target->ceilingDb;
    }
    // Every track gets an entry up front, marked failed, so a failed unit still lists all its
    // tracks; an unset juce::File is recorded as an empty path.
    for (const auto& t : u.tracks)
    {
        TrackRecord tr;
        tr.line = t.line;
        tr.input = t.input == juce::File() ? std::string() : t.input.getFullPathName().toStdString();
        tr.output = t.output == juce::File() ? std::string() : t.output.getFullPathName().toStdString();
        record.tracks.push_back (tr);
    }
    // Records the reason, copies it to each track that is not done and has no error of its own,
    // stamps the finish time and returns the record by value.
    auto fail = [&] (const std::string& why)
    {
        record.status = "failed";
        record.reason = why;
        for (auto& t : record.tracks)
            if (t.status != "done" && t.error.empty())
                t.error = why;
        record.finished = now();
        return record;
    };
    if (! u.problem.empty())
        return fail (u.problem);

    std::string error;
    // Computing the fingerprint reads every input in full before any rendering.
    if (! unitFingerprint (o, u, record.fingerprint, error))
        return fail (error);

    const size_t n = u.tracks.size();
    std::vector<std::unique_ptr<AudioInput>> inputs (n);
    std::vector<RenderRequest> requests (n);
    const auto settings = unitLimiterSettings (o, u);
    // Every track is opened, checked for an output format and given its request before any audio
    // is rendered, so a bad track fails the unit before work is spent on the others.
    for (size_t i = 0; i < n; ++i)
    {
        const auto& track = u.tracks[i];
        inputs[i] = openAudioFile (track.input, error);
        if (inputs[i] == nullptr)
            return fail (u.album.empty() ? error : "the album is measured as a whole, and a track of it cannot be read: " + error);
        const auto* format = formatForExtension (track.output.getFileExtension());
        if (format == nullptr)
            return fail (track.output.getFullPathName().toStdString() + ": " + whyNotAnOutputFormat (track.output.getFileExtension()));
        auto& request = requests[i];
        request.output = track.output;
        request.bits = o.bits;
        request.settings = settings;
        request.inputGainDb = o.inputGainDb;
        request.cancel = cancel;
        if (o.ditherFollowsOutput)
        {
            // When dither follows the output, the bit depth chosen for this format and input
            // becomes the dither word length; a 32-bit float result fails the unit instead.
            const int bits = chooseBitDepth (*format, o.bits, inputs[i]->getBitsPerSample(), error);
            if (bits == 32)
                return fail (track.output.getFullPathName().toStdString() + ": the output is written as float, which takes no dither");
            request.settings.ditherBits = bits;
        }
        const auto folder = track.output.getParentDirectory();
        if (! makeFolders (folder))
            return fail (folder.getFullPathName().toStdString() + ": cannot create this folder");
        std::vector<std::string> failures;
        removeStaleTemporaries (folder, failures);
    }

    std::optional<TargetResult> found;
    if (target)
    {
        TargetSearch search;
        search.target = *target;
        search.bestEffort = o.bestEffort;
        search.threads = threads;
        search.cancel = cancel;
        // A one-track unit is named by its input; an album by its name and count, for example the
        // album 'Live' (3 files).
        search.name = n == 1 ? inputs[0]->getName() : "the album '" + u.album + "' (" + std::to_string (n) + " files)";
        std::vector<TargetTrack> tracks;
        for (size_t i = 0; i < n; ++i)
            tracks.push_back ({ inputs[i].get(), requests[i].settings });
        found = searchLoudnessTarget (tracks, search);
        if (! found->ok)
        {
            // The search reports a cancel with the error "interrupted", which marks the unit
            // interrupted as well as failed.
            if (found->error == "interrupted")
                interrupted = true;
            return fail (found->error);
        }
        record.targetReached = found->reached;
        for (size_t i = 0; i < n; ++i)
        {
            // Each request takes the search's settings and input gain; the input stats and
            // processed audio are handed over only when the search returned them for that index.
            auto& r = requests[i];
            r.settings = found->settingsFor (r.settings);
            r.inputGainDb = found->inputGainDb;
            if (i < found->inputStats.size())
                r.inputStats = found->inputStats[i];
            if (found->output != nullptr && i < found->output->size())
                r.processed = &(*found->output)[i];
            r.target.active = true;
            r.target.lufs = target->lufs;
            r.target.ceilingDb = target->ceilingDb;
            r.target.truePeak = target->truePeak;
            r.target.reached = found->reached;
            r.target.shortfall = found->shortfall;
            r.target.passes = found->passes;
        }
        // The album's input loudness is known only from the search, so without a target it stays
        // minus infinity.
        record.albumInputLufs = found->inputLufs;
    }

    // The tracks one after another: a unit is the grain the engines spread,
    // and each track's render keeps a second thread for its measuring.
    std::vector<std::shared_ptr<LoudnessMeter>> meters;
    double peak = -INFINITY;
    std::string firstError;
    for (size_t i = 0; i < n; ++i)
    {
        auto outcome = renderFile (*inputs[i], requests[i]);
        // Each input is released as soon as its track is rendered.
        inputs[i].reset();
        auto& t = record.tracks[i];
        if (! outcome.ok)
        {
            // A failure while cancelled ends the unit at once as interrupted; any other failure is
            // kept on its track and the loop goes on, so every track gets its own error before the
            // unit fails with the first one.
            if (cancel != nullptr && cancel->load())
            {
                interrupted = true;
                return fail ("interrupted");
            }
            t.error = outcome.error;
            if (firstError.empty())
                firstError = outcome.error;
            continue;
        }
        fillTrack (t, outcome.report);
        if (found && ! found->reached)
            t.warnings.push_back (t.output + ": target missed, written anyway (--best-effort): " + found->shortfall);
        // The written output is hashed, and a track counts as done only once it has its digest.
        if (! sha256::ofFile (u.tracks[i].output, t.sha256, error))
        {
            t.error = error;
            if (firstError.empty())
                firstError = error;
            continue;
        }
        t.status = "done";
        meters.push_back (outcome.outputMeter);
        peak = std::max (peak, outcome.report.outputPeakForCeiling());
    }
    if (! firstError.empty())
        return fail (firstError);

    // At this point every track is done, so there is one meter per track and the album's loudness
    // is taken over all of them together.
    std::vector<const LoudnessMeter*> pointers;
    for (const auto& m : meters)
        pointers.push_back (m.get());
    record.albumOutputLufs = LoudnessMeter::programmeLoudness (pointers);
    record.albumOutputPeakDb = peak;
    // The programme as written must meet the target, unless the user took
    // the closest result (--best-effort).
    if (target && found->reached
        && (std::abs (record.albumOutputLufs - target->lufs) > targetToleranceLu || peak > target->ceilingDb))
    {
        // Example: a written peak of -0.8 dBTP against a ceiling of -1.0 is a miss, whatever the
        // loudness.
        record.targetReached = false;
        const auto why = "as written, " + juce::String (record.albumOutputLufs, 2).toStdString() + " LUFS and peaks at "
                       + juce::String (peak, 2).toStdString() + " dBTP miss the target";
        // With --best-effort the miss becomes a warning on the last track and the unit still
        // counts as done.
        if (! o.bestEffort)
            return fail (why);
        record.tracks.back().warnings.push_back (why);
    }
    record.status = "done";
    record.finished = now();
    return record;
}
