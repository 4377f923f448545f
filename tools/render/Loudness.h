#pragma once

#include <JuceHeader.h>

#include <vector>

#include <ebur128.h>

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

// The largest magnitude of a signal reconstructed between its samples:
// four-times oversampling by a windowed-sinc interpolator of 12 taps per
// phase (the length BS.1770 uses for true peaks). Every fourth output is the
// sample itself, so the result is never below the sample peak.
//
// A stretch of input whose largest sample, times the largest gain any phase
// can have, cannot beat the peak found so far is skipped without filtering,
// which makes the meter cheap on everything but the loudest passages.
class TruePeakMeter
{
public:
    static constexpr int taps = 12;

    TruePeakMeter();
    void add (const float* samples, int numSamples);
    double peak() const noexcept { return maximum; }

private:
    float coefficients[taps][4];     // [tap][phase]
    float phaseGainBound = 1.0f;
    std::vector<float> line;         // taps - 1 samples of history, then the block
    float maximum = 0.0f;
};

// EBU R128 measurement fed block by block: integrated loudness, loudness
// range and sample peak from libebur128, true peak from TruePeakMeter
// (libebur128's own true-peak mode would cost more than everything else in
// a rendering together).
class LoudnessMeter
{
public:
    // Without the range the meter skips what only the loudness range needs.
    LoudnessMeter (int numChannels, double sampleRate, bool withRange = true);
    ~LoudnessMeter();
    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    void add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    LoudnessStats result() const;

    // The integrated loudness of several signals measured as one programme
    // (their gating blocks pooled, as for an album); -inf for silence.
    static double programmeLoudness (const std::vector<const LoudnessMeter*>& meters);

private:
    ebur128_state* state = nullptr;
    int numChannels;
    std::vector<TruePeakMeter> truePeaks;
    std::vector<float> interleaved;
};

double gainToDb (double linear);
