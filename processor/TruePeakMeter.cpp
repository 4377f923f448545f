#include "processor/TruePeakMeter.h"

#include <algorithm>
#include <cmath>

namespace
{
// Longer than the limiter's interpolator and more tapered: flatter up to
// about 0.47 of the rate and with smaller ripples, which matters here more
// than cost. The ripples of a less tapered window read bright material up
// to a tenth of a dB high.
constexpr int meterHalfLength = 64;
constexpr double meterBeta = 10.0;
// At least the 2K + 1 inputs before a value that it depends on, so that a
// stretch and the one before it cover them.
constexpr int scratchLength = 256;
} // namespace

TruePeakMeter::TruePeakMeter (int numChannels)
    : detectors ((size_t) std::max (0, numChannels), TruePeakDetector (meterHalfLength, meterBeta)),
      peaks ((size_t) std::max (0, numChannels), 0.0f),
      scratch ((size_t) scratchLength),
      lastLoudest ((size_t) std::max (0, numChannels), 0.0f)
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
            const float* x = channels[c] + start;
            float loudest = 0.0f;
            for (int i = 0; i < n; ++i)
                loudest = std::max (loudest, std::abs (x[i]));
            const float reach = std::max (loudest, lastLoudest[c]) * detectors[c].gainBound();
            lastLoudest[c] = loudest;
            if (reach <= peaks[c])
            {
                detectors[c].skip (x, n);
                continue;
            }
            detectors[c].process (x, scratch.data(), n);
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
        lastLoudest[c] = 0.0f;
    }
}

float TruePeakMeter::getLargestPeak() const noexcept
{
    float m = 0.0f;
    for (float p : peaks)
        m = p > m ? p : m;
    return m;
}
