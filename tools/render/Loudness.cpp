#include "Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

double gainToDb (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -INFINITY;
}

double LoudnessStats::maxSamplePeakDbfs() const
{
    return samplePeakDbfs.empty() ? -INFINITY : *std::max_element (samplePeakDbfs.begin(), samplePeakDbfs.end());
}

double LoudnessStats::maxTruePeakDbtp() const
{
    return truePeakDbtp.empty() ? -INFINITY : *std::max_element (truePeakDbtp.begin(), truePeakDbtp.end());
}

TruePeakMeter::TruePeakMeter() : line (taps - 1, 0.0f)
{
    // Phase p interpolates at p/4 of a sample past the centre tap (index
    // taps / 2 - 1): a Blackman-windowed sinc, each phase scaled to unity
    // gain at DC. Phase 0 is the sample itself.
    const double half = taps / 2.0;
    for (int p = 0; p < 4; ++p)
    {
        double raw[taps], sum = 0.0;
        for (int k = 0; k < taps; ++k)
        {
            const double t = (double) (k - (taps / 2 - 1)) - p / 4.0;
            const double x = juce::MathConstants<double>::pi * t;
            const double sinc = t == 0.0 ? 1.0 : std::sin (x) / x;
            const double w = 0.42 + 0.5 * std::cos (juce::MathConstants<double>::pi * t / half)
                           + 0.08 * std::cos (2.0 * juce::MathConstants<double>::pi * t / half);
            raw[k] = sinc * w;
            sum += raw[k];
        }
        double absSum = 0.0;
        for (int k = 0; k < taps; ++k)
        {
            coefficients[k][p] = (float) (raw[k] / sum);
            absSum += std::abs (raw[k] / sum);
        }
        phaseGainBound = std::max (phaseGainBound, (float) absSum * 1.0001f);
    }
}

void TruePeakMeter::add (const float* samples, int numSamples)
{
    if (numSamples <= 0)
        return;
    const int history = taps - 1;
    line.resize ((size_t) (history + numSamples));
    std::copy (samples, samples + numSamples, line.begin() + history);

    // Output n interpolates between line[n + taps/2 - 1] and the sample
    // after it, from line[n] .. line[n + taps - 1].
    constexpr int stretch = 32;
    const float* x = line.data();
    for (int start = 0; start < numSamples; start += stretch)
    {
        const int end = std::min (start + stretch, numSamples);
        float loudest = 0.0f;
        for (int i = start; i < end + history; ++i)
            loudest = std::max (loudest, std::abs (x[i]));
        if (loudest * phaseGainBound <= maximum)
            continue;

        for (int n = start; n < end; ++n)
        {
            float acc[4] { 0.0f, 0.0f, 0.0f, 0.0f };
            for (int k = 0; k < taps; ++k)
                for (int p = 0; p < 4; ++p)
                    acc[p] += coefficients[k][p] * x[n + k];
            for (int p = 0; p < 4; ++p)
                maximum = std::max (maximum, std::abs (acc[p]));
        }
    }
    std::copy (line.end() - history, line.end(), line.begin());
    line.resize ((size_t) history);
}

LoudnessMeter::LoudnessMeter (int channels, double sampleRate, bool withRange) : numChannels (channels), truePeaks ((size_t) channels)
{
    state = ebur128_init ((unsigned int) channels, (unsigned long) std::lround (sampleRate),
                          EBUR128_MODE_I | (withRange ? EBUR128_MODE_LRA : 0) | EBUR128_MODE_SAMPLE_PEAK);
    if (state == nullptr)
        throw std::bad_alloc();
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy (&state);
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (numSamples <= 0)
        return;
    interleaved.resize ((size_t) numSamples * (size_t) numChannels);
    for (int c = 0; c < numChannels; ++c)
    {
        const float* src = buffer.getReadPointer (c, startSample);
        truePeaks[(size_t) c].add (src, numSamples);
        float* dst = interleaved.data() + c;
        for (int i = 0; i < numSamples; ++i)
            dst[(size_t) i * (size_t) numChannels] = src[i];
    }
    ebur128_add_frames_float (state, interleaved.data(), (size_t) numSamples);
}

double LoudnessMeter::programmeLoudness (const std::vector<const LoudnessMeter*>& meters)
{
    std::vector<ebur128_state*> states;
    for (const auto* m : meters)
        states.push_back (m->state);
    double v = -INFINITY;
    if (states.empty() || ebur128_loudness_global_multiple (states.data(), states.size(), &v) != EBUR128_SUCCESS)
        return -INFINITY;
    return v;
}

LoudnessStats LoudnessMeter::result() const
{
    LoudnessStats stats;
    double v = 0.0;
    if (ebur128_loudness_global (state, &v) == EBUR128_SUCCESS)
        stats.integratedLufs = v;
    if (ebur128_loudness_range (state, &v) == EBUR128_SUCCESS && std::isfinite (v))
        stats.loudnessRangeLu = v;
    if (ebur128_relative_threshold (state, &v) == EBUR128_SUCCESS)
        stats.thresholdLufs = v;
    for (unsigned int c = 0; c < (unsigned int) numChannels; ++c)
    {
        double peak = 0.0;
        ebur128_sample_peak (state, c, &peak);
        stats.samplePeakDbfs.push_back (gainToDb (peak));
        // The interpolator includes every sample, but rounding in its sums
        // must not report less than the sample peak.
        stats.truePeakDbtp.push_back (gainToDb (std::max (peak, truePeaks[c].peak())));
    }
    return stats;
}
