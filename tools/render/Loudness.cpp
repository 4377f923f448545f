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

LoudnessMeter::LoudnessMeter (int channels, double sampleRate, bool withRange, bool truePeak)
    : numChannels (channels), withTruePeak (truePeak), truePeaks (channels)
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
    channelPointers.resize ((size_t) numChannels);
    for (int c = 0; c < numChannels; ++c)
        channelPointers[(size_t) c] = buffer.getReadPointer (c, startSample);
    if (withTruePeak)
        truePeaks.add (channelPointers.data(), numSamples);
    for (int c = 0; c < numChannels; ++c)
    {
        const float* src = buffer.getReadPointer (c, startSample);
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
    return resultWith (withTruePeak ? &truePeaks : nullptr);
}

LoudnessStats LoudnessMeter::result (const TruePeakMeter& truePeaksMeasuredApart) const
{
    return resultWith (&truePeaksMeasuredApart);
}

LoudnessStats LoudnessMeter::resultWith (const TruePeakMeter* peaks) const
{
    LoudnessStats stats;
    // The reconstruction rings on for a few samples after the last one.
    TruePeakMeter flushed (peaks != nullptr ? *peaks : truePeaks);
    flushed.finish();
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
        if (peaks == nullptr)
            continue;
        // The interpolator includes every sample, but rounding in its sums
        // must not report less than the sample peak.
        stats.truePeakDbtp.push_back (gainToDb (std::max (peak, (double) flushed.getPeak ((int) c))));
    }
    return stats;
}
