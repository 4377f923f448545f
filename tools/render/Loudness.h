#pragma once

#include <JuceHeader.h>

#include <vector>

#include <ebur128.h>

#include "processor/TruePeakMeter.h"

// What the report shows of one signal. Levels are in dB; silence gives
// minus infinity.
struct LoudnessStats
{
    double integratedLufs = -INFINITY;
    double loudnessRangeLu = 0.0;
    double thresholdLufs = -INFINITY;       // the relative gate of the integrated loudness
    std::vector<double> samplePeakDbfs;     // per channel
    std::vector<double> truePeakDbtp;       // per channel

    double maxSamplePeakDbfs() const;
    double maxTruePeakDbtp() const;
};

// EBU R128 measurement fed block by block: integrated loudness, loudness
// range and sample peak from libebur128, true peak from TruePeakMeter
// (libebur128's own true-peak mode reads low near half the sample rate and
// would cost more than everything else in a rendering together).
class LoudnessMeter
{
public:
    // Without the range the meter skips what only the loudness range needs;
    // without true peaks it skips the reconstruction, by far its dearest
    // part on loud material, and reports no true peaks.
    LoudnessMeter (int numChannels, double sampleRate, bool withRange = true, bool withTruePeak = true);
    ~LoudnessMeter();
    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    void add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    LoudnessStats result() const;
    // The same with the true peaks from a meter run apart (on another
    // thread, say) over the same signal.
    LoudnessStats result (const TruePeakMeter& truePeaksMeasuredApart) const;

    // The integrated loudness of several signals measured as one programme
    // (their gating blocks pooled, as for an album); -inf for silence.
    static double programmeLoudness (const std::vector<const LoudnessMeter*>& meters);

private:
    LoudnessStats resultWith (const TruePeakMeter* peaks) const;

    ebur128_state* state = nullptr;
    int numChannels;
    bool withTruePeak;
    TruePeakMeter truePeaks;
    std::vector<const float*> channelPointers;
    std::vector<float> interleaved;
};

double gainToDb (double linear);
