#pragma once

#include "processor/TruePeakDetector.h"

#include <vector>

// The true peak of whole signals, per channel, for reports (not for the
// audio thread): the same detector as the limiter's with 64 taps either
// side and a smooth window, which keeps it within a few hundredths of a dB
// of a 16x band-limited reconstruction even on clipped and square material,
// whose overs come from content close to half the sample rate. Silence is
// assumed before the first and after the last sample. A stretch whose
// loudest sample, times the most any interpolated value can gain over the
// samples it comes from, cannot beat the peak found so far only passes
// through the detector's history, which keeps the meter cheap everywhere
// but in the loudest passages.
class TruePeakMeter
{
public:
    explicit TruePeakMeter (int numChannels);

    // Any number of samples per call; channels[c] for c < the channel count.
    void add (const float* const* channels, int numSamples);

    // Flushes the detectors; after it, the peaks cover every sample added.
    void finish();

    // Linear magnitudes (0 for silence).
    float getPeak (int channel) const noexcept { return peaks[(size_t) channel]; }
    float getLargestPeak() const noexcept;

private:
    void take (int channel, const float* values, int n) noexcept;

    std::vector<TruePeakDetector> detectors;
    std::vector<float> peaks;
    std::vector<float> scratch;
    // The largest input magnitude of each channel's last stretch: with the
    // detector's bound it tells whether a stretch could raise the peak.
    std::vector<float> lastLoudest;
};
