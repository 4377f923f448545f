#pragma once

#include "processor/TruePeakDetector.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The true peak of whole signals, per channel, for reports (not for the
// audio thread): the largest magnitude of the band-limited waveform the
// samples stand for, read from the whole band up to half the sample rate.
//
// Clipped, square and aliased material has its overs in the band just
// under half the rate, and the peaks of limited or clipped full-band
// material can hang on what lies within a thousandth of the rate of the
// top: a 64-tap interpolator reads a tone at 0.49 of the rate 1.9 dB low,
// and on true-peak-limited clipped noise one of 2048 taps either side
// still reads 0.15 dB low. So the signal is first doubled in rate by a
// half-band interpolator of 8192 taps either side of each new point (a
// Kaiser-windowed sinc, flat within 0.004 dB up to 0.4998 of the
// rate), applied by FFT over overlapping blocks, which costs a few dozen
// operations per sample where the taps would cost thousands. The content
// then lies under a quarter of the doubled rate, where the limiter's short
// 4x detector with refined points is exact to a few thousandths of a dB:
// eight points per sample in all.
//
// Silence is assumed before the first and after the last sample. The
// blocks lie at fixed places in the signal and every value is worked out
// the same way whatever pieces the samples arrive in, so the peak does not
// depend on them.
class TruePeakMeter
{
public:
    explicit TruePeakMeter (int numChannels);

    // Any number of samples per call; channels[c] for c < the channel count.
    void add (const float* const* channels, int numSamples);

    // Flushes the interpolators; after it, the peaks cover every sample
    // added and the ringing after the last one. The next add() starts from
    // silence again.
    void finish();

    // Linear magnitudes (0 for silence).
    float getPeak (int channel) const noexcept { return peaks[(size_t) channel]; }
    float getLargestPeak() const noexcept;

    // Taps either side of each point of the half-band interpolator.
    static constexpr int halfBandLength = 8192;

private:
    struct Tables;
    static std::shared_ptr<const Tables> sharedTables();

    void takeBlock();
    void detectPeaks (int channel);

    // Points of the doubled signal whose values are skipped or worked out
    // together; at least the detector's reach of 2K points.
    static constexpr int skipSpan = 64;

    // The interpolator's spectrum and the FFT's twiddles, shared by copies.
    std::shared_ptr<const Tables> tables;
    int numChannels;
    // Per channel, the samples of the block being gathered, from 2K - 1
    // before its first halfway point on.
    std::vector<std::vector<float>> blocks;
    int filled = 0;
    std::int64_t added = 0, pointsDone = 0;
    // Two channels go through each FFT, one as its real part, one as its
    // imaginary part.
    std::vector<float> real, imaginary;
    // One channel's block at twice the rate (each sample, then the point
    // halfway to the next) and the detector's values for it.
    std::vector<float> doubled, values;
    std::vector<TruePeakDetector> detectors;
    // Per channel, the largest magnitudes of the last two spans.
    std::vector<std::array<float, 2>> recentSpanMaxima;
    std::vector<float> spanMaxima;   // of the block being worked on
    std::vector<float> peaks;
};
