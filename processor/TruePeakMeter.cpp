#include "processor/TruePeakMeter.h"

#include <algorithm>

namespace
{
constexpr int meterHalfLength = 48;
constexpr double meterBeta = 9.0;
constexpr int scratchLength = 1024;
} // namespace

TruePeakMeter::TruePeakMeter (int numChannels)
    : detectors ((size_t) std::max (0, numChannels), TruePeakDetector (meterHalfLength, meterBeta)),
      peaks ((size_t) std::max (0, numChannels), 0.0f),
      scratch ((size_t) scratchLength)
{
}

void TruePeakMeter::take (int channel, const float* values, int n) noexcept
{
    float m = peaks[(size_t) channel];
    for (int i = 0; i < n; ++i)
        m = values[i] > m ? values[i] : m;
    peaks[(size_t) channel] = m;
}

void TruePeakMeter::add (const float* const* channels, int numSamples)
{
    for (size_t c = 0; c < detectors.size(); ++c)
    {
        for (int start = 0; start < numSamples; start += scratchLength)
        {
            const int n = std::min (scratchLength, numSamples - start);
            detectors[c].process (channels[c] + start, scratch.data(), n);
            take ((int) c, scratch.data(), n);
        }
    }
}

void TruePeakMeter::finish()
{
    const std::vector<float> silence ((size_t) meterHalfLength + 1, 0.0f);
    for (size_t c = 0; c < detectors.size(); ++c)
    {
        detectors[c].process (silence.data(), scratch.data(), (int) silence.size());
        take ((int) c, scratch.data(), (int) silence.size());
        detectors[c].reset();
    }
}

float TruePeakMeter::getLargestPeak() const noexcept
{
    float m = 0.0f;
    for (float p : peaks)
        m = p > m ? p : m;
    return m;
}
