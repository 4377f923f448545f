#include "LoudnessTarget.h"

#include "Loudness.h"
#include "MeasuringThread.h"
#include "Parallel.h"
#include "ProcessorRun.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <sstream>

namespace
{
const std::vector<NamedTarget> targets {
    { "streaming", -14.0, -1.0, "music streaming services" },
    { "podcast", -16.0, -1.0, "spoken word and podcasts" },
    { "broadcast", -23.0, -1.0, "European broadcast (EBU R128)" },
    { "broadcast-us", -24.0, -2.0, "US broadcast (ATSC A/85)" },
};

// A true-peak meter and the reconstruction it stands for differ by a few
// hundredths of a dB at most; the peaks are held this far under the
// ceiling so that the file is under it by any careful measure.
constexpr double peakGuardDb = 0.02;
// In true-peak mode the limiter holds the reconstructed peaks within a few
// hundredths of a dB of the ceiling it is set to (0.03 dB on the hardest
// material). The search sets it this far under the target's ceiling from
// the start, so that the first trial on the loudness is also under the
// ceiling, rather than finding out and taking another pass.
constexpr double truePeakHeadroomDb = 0.05;
// The gating blocks of integrated loudness (BS.1770): a programme shorter
// than one has no loudness.
constexpr double loudnessBlockSeconds = 0.4;
// Trial renders before the search gives up.
constexpr int maximumPasses = 12;

std::string fixed (double v, int decimals = 1)
{
    std::ostringstream s;
    s.setf (std::ios::fixed);
    s.precision (decimals);
    s << v;
    return s.str();
}

// The processor's output is the same function of the drive (input gain
// minus threshold) whatever the split between the two, because every stage
// scales with its threshold. The split puts the loudest peak at 0 dB before
// the processor once there is limiting to do (so the threshold says how
// much), and lowers the input gain alone below that.
struct Setting
{
    double inputGainDb, thresholdDb;
};

Setting splitDrive (double drive, double inputPeakDb)
{
    const double reduction = drive + inputPeakDb;
    if (reduction <= 0.0)
        return { drive, 0.0 };
    return { -inputPeakDb, -std::min (reduction, maximumReductionDb) };
}

struct Measured
{
    double lufs = -INFINITY, peakDb = -INFINITY;
};

// Reads every track once: the programme's loudness and its loudest peak
// (the true peak in true-peak mode, else the samples'), and each track's
// figures for its report, measured on a thread apart from the reading.
bool measureInputs (const std::vector<TargetTrack>& tracks, const TargetSearch& search, Measured& result,
                    std::vector<LoudnessStats>& stats, std::string& error)
{
    std::vector<std::unique_ptr<LoudnessMeter>> meters (tracks.size());
    std::vector<std::string> errors (tracks.size());
    stats.assign (tracks.size(), {});
    parallelFor ((int) tracks.size(), search.threads, [&] (int i)
    {
        auto& input = *tracks[(size_t) i].input;
        const int channels = input.getNumChannels();
        auto meter = std::make_unique<LoudnessMeter> (channels, input.getSampleRate(),
                                                      LoudnessMeter::loudnessRange | LoudnessMeter::bs1770TruePeak);
        {
            MeasuringThread measuring ([&meter] (MeasuringThread::Block& b) { meter->add (b.audio, 0, b.audio.getNumSamples()); });
            const auto total = input.getLengthInSamples();
            for (juce::int64 pos = 0; pos < total; pos += search.blockSize)
            {
                if (search.cancel != nullptr && search.cancel->load())
                {
                    errors[(size_t) i] = "interrupted";
                    return;
                }
                const int n = (int) std::min<juce::int64> (search.blockSize, total - pos);
                auto& block = measuring.acquire (channels, n);
                if (! input.read (block.audio, pos, n, errors[(size_t) i]))
                {
                    block.audio.clear();
                    measuring.submit();
                    return;
                }
                measuring.submit();
            }
        }
        stats[(size_t) i] = meter->result();
        meters[(size_t) i] = std::move (meter);
    });
    for (const auto& e : errors)
        if (! e.empty())
        {
            error = e;
            return false;
        }
    std::vector<const LoudnessMeter*> all;
    for (size_t i = 0; i < meters.size(); ++i)
    {
        all.push_back (meters[i].get());
        result.peakDb = std::max (result.peakDb, search.target.truePeak ? stats[i].maxTruePeakDbtp() : stats[i].maxSamplePeakDbfs());
    }
    result.lufs = LoudnessMeter::programmeLoudness (all);
    return true;
}

// A trial's output kept in memory, track by track and channel by channel,
// so that its true peak can be measured afterwards without rendering it
// again; empty when the programme is too long to keep.
using KeptOutput = std::vector<std::vector<std::vector<float>>>;

// The most samples (all tracks and channels) a search keeps in memory:
// five minutes of 44.1 kHz stereo fit, longer programmes are rendered again
// for their true peak instead.
constexpr juce::int64 keptSampleBudget = juce::int64 (1) << 25;

// One trial: every track rendered in memory with the setting and measured
// for its loudness and sample peak. The true peaks are left to
// measureTruePeak(), only for the trials that could be kept, because on
// loud output their interpolation costs several times everything else.
// With `truePeak` the pass measures them as it goes instead (both, BS.1770
// and the full band, the larger counting).
bool renderPass (const std::vector<TargetTrack>& tracks, const TargetSearch& search, const TargetResult& setting,
                 bool truePeak, KeptOutput* kept, Measured& result, std::string& error)
{
    std::vector<std::unique_ptr<LoudnessMeter>> meters (tracks.size());
    std::vector<std::string> errors (tracks.size());
    // Kept buffers are reused from the last trial (same lengths): pages
    // the system has already handed over cost nothing to write again.
    if (kept != nullptr)
        kept->resize (tracks.size());
    parallelFor ((int) tracks.size(), search.threads, [&] (int i)
    {
        const auto& track = tracks[(size_t) i];
        auto& input = *track.input;
        const int channels = input.getNumChannels();
        auto meter = std::make_unique<LoudnessMeter> (channels, input.getSampleRate(),
                                                      truePeak ? LoudnessMeter::bs1770TruePeak | LoudnessMeter::reconstructedPeak : 0);
        std::vector<std::vector<float>>* keep = kept != nullptr ? &(*kept)[(size_t) i] : nullptr;
        if (keep != nullptr)
        {
            keep->resize ((size_t) channels);
            for (auto& c : *keep)
            {
                c.clear();
                c.reserve ((size_t) input.getLengthInSamples());
            }
        }
        ProcessorRun run (setting.settingsFor (track.settings), setting.inputGainDb, channels, input.getSampleRate(), search.blockSize);
        {
            // The measuring thread also keeps the output: it has time to
            // spare, the limiting thread has none.
            MeasuringThread measuring ([&meter, keep] (MeasuringThread::Block& b)
            {
                const int n = b.audio.getNumSamples();
                meter->add (b.audio, 0, n);
                if (keep != nullptr)
                    for (int c = 0; c < b.audio.getNumChannels(); ++c)
                        (*keep)[(size_t) c].insert ((*keep)[(size_t) c].end(), b.audio.getReadPointer (c), b.audio.getReadPointer (c) + n);
            });
            run.onOutput = [&measuring] (const float* const*, const float* const* out, int numChannels, juce::int64, int count)
            {
                auto& block = measuring.acquire (numChannels, count);
                for (int c = 0; c < numChannels; ++c)
                    block.audio.copyFrom (c, 0, out[c], count);
                measuring.submit();
                return true;
            };
            run.run (input, search.cancel, {}, errors[(size_t) i]);
        }
        meters[(size_t) i] = std::move (meter);
    });
    for (const auto& e : errors)
        if (! e.empty())
        {
            error = e;
            return false;
        }
    std::vector<const LoudnessMeter*> all;
    result.peakDb = -INFINITY;
    for (const auto& m : meters)
    {
        all.push_back (m.get());
        const auto stats = m->result();
        result.peakDb = std::max (result.peakDb, truePeak ? stats.maxPeakDbtp() : stats.maxSamplePeakDbfs());
    }
    result.lufs = LoudnessMeter::programmeLoudness (all);
    return true;
}

// The true peak of a kept trial in dBTP, the larger of BS.1770's and the
// full band's, its channels measured at once on the machine's cores; never
// under the sample peak it comes with.
double measureTruePeak (const KeptOutput& kept, const std::vector<TargetTrack>& tracks, double samplePeakDb)
{
    std::vector<ChannelSamples> channels;
    for (size_t t = 0; t < kept.size(); ++t)
        for (const auto& c : kept[t])
            channels.push_back ({ &c, tracks[t].input->getSampleRate() });
    double peak = samplePeakDb;
    for (const auto& p : measureTruePeaks (channels, machineCores()))
        peak = std::max ({ peak, p.bs1770Dbtp, p.reconstructedDbtp });
    return peak;
}

// The drive to try next for a level (loudness minus the ceiling set, which
// does not depend on the ceiling): a secant through the last two trials,
// kept inside the bracket of trials below and above once there is one.
// The level rises ever more slowly with the drive as the limiting deepens,
// so from below a secant undershoots and the search closes in from one side.
struct Trial
{
    double drive, level;
};

double nextDrive (const std::vector<Trial>& trials, double wanted);

// The drive for the second trial, from the first alone. Up to the drive
// at which the loudest peak meets the threshold (the onset) the level
// follows the drive; past it, limiting takes a loss that grows about with
// the square of the drive past the onset while only the loudest peaks are
// touched. The loss the first trial measured sets the square's scale, and
// the drive where the model reaches the level wanted is tried; a first
// trial short of the onset, or a model that cannot get there, leaves it to
// the secant.
double secondDrive (const Trial& first, double wanted, const Measured& input, double onset)
{
    const double need = wanted - first.level;
    const double past = first.drive - onset;
    const double loss = input.lufs + first.drive - first.level;
    if (need <= 0.0 || past < 0.5 || loss <= 0.0)
        return nextDrive ({ first }, wanted);
    // level (first.drive + step) = first.level + step - a ((past + step)^2 - past^2)
    const double a = loss / (past * past);
    const double b = 1.0 - 2.0 * a * past;
    const double discriminant = b * b - 4.0 * a * need;
    if (b <= 0.0 || discriminant < 0.0)
        return nextDrive ({ first }, wanted);
    return first.drive + (b - std::sqrt (discriminant)) / (2.0 * a);
}

double nextDrive (const std::vector<Trial>& trials, double wanted)
{
    const auto& last = trials.back();
    double slope = 1.0;
    for (auto it = trials.rbegin() + 1; it != trials.rend(); ++it)
        if (std::abs (it->drive - last.drive) > 1e-6)
        {
            slope = (last.level - it->level) / (last.drive - it->drive);
            break;
        }
    // Flat or falling (the loudness gate can make tiny steps uneven): take
    // a cautious slope rather than jump far.
    slope = std::clamp (slope, 0.05, 1.5);
    double next = last.drive + (wanted - last.level) / slope;

    double below = -INFINITY, above = INFINITY;
    for (const auto& t : trials)
    {
        if (t.level < wanted) below = std::max (below, t.drive);
        else                  above = std::min (above, t.drive);
    }
    if (std::isfinite (below) && std::isfinite (above) && ! (next > below && next < above))
        next = 0.5 * (below + above);
    return next;
}
}

const std::vector<NamedTarget>& namedTargets()
{
    return targets;
}

const NamedTarget* findNamedTarget (const std::string& name)
{
    for (const auto& t : targets)
        if (juce::String (name).equalsIgnoreCase (t.name))
            return &t;
    return nullptr;
}

LimiterSettings TargetResult::settingsFor (const LimiterSettings& base) const
{
    auto s = base;
    s.thresholdDb = thresholdDb;
    s.ceilingDb = ceilingDb;
    s.autoGain = true;
    s.gainDb.reset();
    return s;
}

TargetResult searchLoudnessTarget (const std::vector<TargetTrack>& tracks, const TargetSearch& search)
{
    TargetResult result;
    const auto& target = search.target;
    auto progress = [&search] (double done)
    {
        // The input's measurement and a typical four passes.
        if (search.progress)
            search.progress (std::min (0.95, done / 5.0));
    };

    Measured input;
    if (! measureInputs (tracks, search, input, result.inputStats, result.error))
        return result;
    progress (1.0);
    result.inputLufs = input.lufs;
    if (! std::isfinite (input.lufs) || ! std::isfinite (input.peakDb))
    {
        // Integrated loudness is gated over 0.4 s blocks: a shorter
        // programme has none, however loud it is.
        double longestSeconds = 0.0;
        for (const auto& t : tracks)
            longestSeconds = std::max (longestSeconds, (double) t.input->getLengthInSamples() / t.input->getSampleRate());
        std::string why = "is silent (no loudness to measure)";
        if (std::isfinite (input.peakDb) && longestSeconds < loudnessBlockSeconds)
            why = (tracks.size() == 1 ? "lasts " + fixed (longestSeconds, 2) + " s" : "has no file longer than " + fixed (longestSeconds, 2) + " s")
                + ", shorter than the " + fixed (loudnessBlockSeconds) + " s that a loudness measurement needs";
        else if (std::isfinite (input.peakDb))
            why = "is too quiet to measure (under the -70 LUFS gate)";
        result.error = search.name + ": " + why + "; nothing to bring to " + fixed (target.lufs) + " LUFS";
        return result;
    }

    // Drives beyond this would ask the threshold for more than it has.
    const double maximumDrive = maximumReductionDb - input.peakDb;
    const double peakLimit = target.ceilingDb - peakGuardDb;
    double ceiling = target.truePeak ? target.ceilingDb - truePeakHeadroomDb : target.ceilingDb;
    // Plain gain, as if nothing were limited: limiting only takes loudness
    // away, so the first trial lands at or below the target.
    double drive = std::min (target.lufs - input.lufs - ceiling, maximumDrive);

    std::vector<Trial> trials;
    TargetResult best;
    double bestMiss = INFINITY;
    bool bestVerified = false;   // the best trial's peaks measured as the ceiling counts them
    // Trials are kept for their true peak when they fit in memory.
    juce::int64 programmeSamples = 0;
    for (const auto& t : tracks)
        programmeSamples += t.input->getLengthInSamples() * t.input->getNumChannels();
    const bool keep = programmeSamples <= keptSampleBudget;
    // In true-peak mode the limiter holds the true peaks itself: the sample
    // peak, which bounds them from below, screens the trials, and only one
    // that could be accepted has them measured. In sample-peak mode the
    // true peaks land up to a few dB over the samples', by as much as only
    // a measurement tells, so every trial has them measured and the
    // ceiling comes down by what they overshoot.
    const bool measureEveryTrial = ! target.truePeak;
    KeptOutput kept;
    for (int pass = 1; pass <= maximumPasses; ++pass)
    {
        const auto split = splitDrive (drive, input.peakDb);
        result.inputGainDb = split.inputGainDb;
        result.thresholdDb = split.thresholdDb;
        result.ceilingDb = ceiling;
        result.passes = pass;

        Measured out;
        if (! renderPass (tracks, search, result, false, keep ? &kept : nullptr, out, result.error))
            return result;
        const double miss = std::abs (out.lufs - target.lufs);
        // The sample peak bounds the true peaks from below, so a trial over
        // the ceiling by its samples is over it; one that could be accepted
        // has its true peaks measured before it is.
        bool verified = false;
        if (out.peakDb <= peakLimit && (measureEveryTrial || miss <= targetToleranceLu))
        {
            if (keep)
                out.peakDb = measureTruePeak (kept, tracks, out.peakDb);
            else if (! renderPass (tracks, search, result, true, nullptr, out, result.error))
                return result;
            verified = true;
        }
        progress (1.0 + pass);
        result.outputLufs = out.lufs;
        result.outputPeakDb = out.peakDb;

        const bool peaksHeld = out.peakDb <= peakLimit;
        if (peaksHeld && verified && miss <= searchToleranceLu)
        {
            result.ok = result.reached = true;
            if (keep)
                result.output = std::make_shared<const KeptOutput> (std::move (kept));
            return result;
        }
        if (peaksHeld && miss < bestMiss)
        {
            bestMiss = miss;
            best = result;
            bestVerified = verified;
        }
        if (! std::isfinite (out.lufs))
            break;

        trials.push_back ({ drive, out.lufs - ceiling });
        // The output scales with the ceiling: peaks over it come down by
        // lowering it (a little more, the overshoot varies with the drive),
        // and the drive is then sought for the level this leaves.
        if (! peaksHeld)
            ceiling = std::max (-maximumReductionDb, ceiling - (out.peakDb - peakLimit) - 0.005);

        const double wanted = target.lufs - ceiling;
        const bool atMost = drive >= maximumDrive - 1e-9;
        if (atMost && trials.back().level < wanted - searchToleranceLu)
        {
            if (! peaksHeld)
                continue;   // once more at the most, with the peaks under the ceiling
            break;          // the threshold has given all it has
        }
        const double onset = maximumDrive - maximumReductionDb;
        drive = std::min (trials.size() == 1 ? secondDrive (trials[0], wanted, input, onset) : nextDrive (trials, wanted),
                          maximumDrive);
    }

    // Not within the aim: close enough to the promise, the closest result
    // with --best-effort, or an error.
    best.inputStats = result.inputStats;
    if (bestMiss <= targetToleranceLu)
    {
        best.ok = best.reached = true;
        best.passes = result.passes;
        return best;
    }
    const bool unreachable = ! trials.empty() && trials.back().drive >= maximumDrive - 1e-9
                          && result.outputLufs < target.lufs;
    std::string why;
    if (unreachable)
        why = fixed (target.lufs) + " LUFS needs more than " + fixed (maximumReductionDb, 0) + " dB of gain reduction ("
            + fixed (maximumReductionDb, 0) + " dB reaches " + fixed (result.outputLufs, 1) + " LUFS)";
    else
        why = fixed (target.lufs) + " LUFS was not reached within " + fixed (targetToleranceLu) + " LU in "
            + std::to_string (result.passes) + " passes (closest " + fixed (best.outputLufs, 2) + " LUFS)";
    if (search.bestEffort && std::isfinite (bestMiss))
    {
        // The closest trial was measured for loudness alone: its true peak
        // is taken now, and the ceiling lowered until the peaks are under it.
        for (int tries = 0; ! bestVerified && tries < 4; ++tries)
        {
            Measured out;
            if (! renderPass (tracks, search, best, true, nullptr, out, result.error))
                return result;
            best.outputLufs = out.lufs;
            best.outputPeakDb = out.peakDb;
            if (out.peakDb <= peakLimit || ! std::isfinite (out.peakDb))
                bestVerified = true;
            else
                best.ceilingDb = std::max (-maximumReductionDb, best.ceilingDb - (out.peakDb - peakLimit) - 0.005);
        }
        best.ok = true;
        best.reached = false;
        best.passes = result.passes;
        best.shortfall = why;
        return best;
    }
    result.ok = false;
    result.error = search.name + ": " + why + "; nothing written" + (search.bestEffort ? "" : " (--best-effort writes the closest result)");
    return result;
}
