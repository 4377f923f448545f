#pragma once

#include "AudioFiles.h"
#include "Loudness.h"
#include "RenderSettings.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Mastering to a delivery target: an integrated loudness with a ceiling on
// the peaks. The renderer finds the input gain and the threshold that get
// there by rendering trial settings in memory through the same processor
// and measuring them, rather than by guessing from the input.

struct LoudnessTarget
{
    double lufs = -14.0;
    double ceilingDb = -1.0;
    // The ceiling counts true peaks, both BS.1770's and the full band's;
    // this says how the limiter holds them: in true-peak mode, or else by
    // the samples with its ceiling set as much lower as the true peaks need.
    bool truePeak = true;
};

// The common delivery targets, for --target.
struct NamedTarget
{
    const char* name;
    double lufs, ceilingDb;
    const char* use;
};
const std::vector<NamedTarget>& namedTargets();
const NamedTarget* findNamedTarget (const std::string& name);

// How close the loudness must come, and how close the search aims (closer,
// so that rounding to the word length written cannot push it out).
constexpr double targetToleranceLu = 0.1;
constexpr double searchToleranceLu = 0.05;
// The most reduction the threshold can give.
constexpr double maximumReductionDb = 20.0;

// One file of the programme: its input, and the settings it is rendered
// with apart from what the search chooses (threshold, gain, ceiling).
struct TargetTrack
{
    AudioInput* input = nullptr;
    LimiterSettings settings;
};

struct TargetSearch
{
    LoudnessTarget target;
    bool bestEffort = false;                  // an unreachable target gives the closest result
    std::string name;                         // the file, or the album, for messages
    int threads = 1;                          // tracks measured at once
    const std::atomic<bool>* cancel = nullptr;
    std::function<void (double)> progress;    // a rough fraction of the search done
    int blockSize = 8192;
};

struct TargetResult
{
    bool ok = false;           // false: error says why, and nothing is to be written
    std::string error;
    bool reached = false;      // within targetToleranceLu with both true peaks under the ceiling
    std::string shortfall;     // with --best-effort, why the target was missed
    int passes = 0;            // trial renders
    // What the processor is set to.
    double inputGainDb = 0.0, thresholdDb = 0.0, ceilingDb = 0.0;
    // The programme as measured before and in the pass chosen.
    double inputLufs = -INFINITY, outputLufs = -INFINITY, outputPeakDb = -INFINITY;
    // Each track's input as measured (in the order given), for its report.
    std::vector<LoudnessStats> inputStats;
    // The chosen trial's output, track by track and channel by channel,
    // when it was kept in memory: the file written is this output.
    std::shared_ptr<const std::vector<std::vector<std::vector<float>>>> output;

    // A track's settings with the search's threshold, ceiling and auto-gain.
    LimiterSettings settingsFor (const LimiterSettings& base) const;
};

// Finds the drive that brings the programme (one track, or an album's
// tracks measured as one) to the target. Every track gets the same input
// gain and threshold, so an album's tracks keep their relative levels but
// for what the limiting itself takes.
TargetResult searchLoudnessTarget (const std::vector<TargetTrack>& tracks, const TargetSearch& search);
