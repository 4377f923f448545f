#pragma once

#include <JuceHeader.h>

#include <vector>

#include "analysis/Bs1770Loudness.h"
#include "analysis/Bs1770TruePeak.h"
#include "analysis/TruePeakMeter.h"

#include <memory>

// What the report shows of one signal. Levels are in dB; silence gives
// minus infinity.
struct LoudnessStats
{
    double integratedLufs = -INFINITY;
    double loudnessRangeLu = 0.0;
    double thresholdLufs = -INFINITY;       // the relative gate of the integrated loudness
    std::vector<double> samplePeakDbfs;     // per channel
    // Per channel, the BS.1770-4 true peak as libebur128 measures it: what
    // loudness tools and delivery checks read.
    std::vector<double> truePeakDbtp;
    // Per channel, the peak of the band-limited waveform over the whole band
    // (TruePeakMeter); empty where it was not measured.
    std::vector<double> reconstructedPeakDbtp;

    double maxSamplePeakDbfs() const;
    double maxTruePeakDbtp() const;
    double maxReconstructedPeakDbtp() const;   // -inf where it was not measured
    // The larger of the two true peaks: a ceiling on true peaks is held only
    // when both are under it.
    double maxPeakDbtp() const;
};

// EBU R128 measurement fed block by block: integrated loudness, loudness
// range and sample peak as libebur128 reads them, to the same bits, from
// Bs1770Loudness, its true peak likewise from Bs1770TruePeak (libebur128
// itself cost more than everything else the report measures), and the
// full-band reconstruction's peak from TruePeakMeter. libebur128's true peak follows
// BS.1770-4, whose interpolator passes the band only up to about 0.45 of
// the rate; on clipped material the full band reads up to a few tenths of
// a dB higher, so the report gives both.
class LoudnessMeter
{
public:
    enum Measures
    {
        loudnessRange = 1,
        bs1770TruePeak = 2,
        reconstructedPeak = 4,
        everything = loudnessRange | bs1770TruePeak | reconstructedPeak
    };

    // What is not asked for is skipped (the peaks' interpolation is the
    // dearest part on loud material); the true peaks then come out empty.
    LoudnessMeter (int numChannels, double sampleRate, int measures = everything);
    ~LoudnessMeter();
    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    // Any number of samples per call: no figure depends on the blocks.
    void add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    void add (const float* const* channels, int numSamples);
    LoudnessStats result() const;

    // The integrated loudness of several signals measured as one programme
    // (their gating blocks pooled, as for an album); -inf for silence.
    static double programmeLoudness (const std::vector<const LoudnessMeter*>& meters);

private:
    int numChannels;
    int measures;
    Bs1770Loudness loudness;
    std::unique_ptr<Bs1770TruePeak> bs1770;
    TruePeakMeter reconstruction;
    std::vector<const float*> channelPointers;
};

// The two true peaks of signals held in memory, channel by channel, in
// dBTP (never under the sample peak): the work spread over `threads`.
struct ChannelSamples
{
    const std::vector<float>* samples;
    double sampleRate;
};
struct ChannelPeaks
{
    double bs1770Dbtp = -INFINITY, reconstructedDbtp = -INFINITY;
};
std::vector<ChannelPeaks> measureTruePeaks (const std::vector<ChannelSamples>& channels, int threads);

double gainToDb (double linear);
