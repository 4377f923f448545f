#include "Loudness.h"

#include "Parallel.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

double gainToDb (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -INFINITY;
}

namespace
{
double largest (const std::vector<double>& values)
{
    return values.empty() ? -INFINITY : *std::max_element (values.begin(), values.end());
}
} // namespace

double LoudnessStats::maxSamplePeakDbfs() const { return largest (samplePeakDbfs); }
double LoudnessStats::maxTruePeakDbtp() const { return largest (truePeakDbtp); }
double LoudnessStats::maxReconstructedPeakDbtp() const { return largest (reconstructedPeakDbtp); }
double LoudnessStats::maxPeakDbtp() const { return std::max (maxTruePeakDbtp(), maxReconstructedPeakDbtp()); }

LoudnessMeter::LoudnessMeter (int channels, double sampleRate, int what)
    : numChannels (channels), measures (what), reconstruction ((what & reconstructedPeak) != 0 ? channels : 0)
{
    state = ebur128_init ((unsigned int) channels, (unsigned long) std::lround (sampleRate),
                          EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | ((what & loudnessRange) != 0 ? EBUR128_MODE_LRA : 0));
    if (state == nullptr)
        throw std::bad_alloc();
    if ((what & bs1770TruePeak) != 0)
        bs1770 = std::make_unique<Bs1770TruePeak> (channels, sampleRate);
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy (&state);
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (numSamples <= 0)
        return;
    channelPointers.resize ((size_t) numChannels);
    for (int c = 0; c < numChannels; ++c)
        channelPointers[(size_t) c] = buffer.getReadPointer (c, startSample);
    add (channelPointers.data(), numSamples);
}

void LoudnessMeter::add (const float* const* channels, int numSamples)
{
    if (numSamples <= 0)
        return;
    reconstruction.add (channels, numSamples);
    if (bs1770 != nullptr)
        bs1770->add (channels, numSamples);
    interleaved.resize ((size_t) numSamples * (size_t) numChannels);
    if (numChannels == 2)
    {
        // Stereo, the usual case, four frames at a time.
        typedef float Floats __attribute__ ((vector_size (4 * sizeof (float))));
        typedef int Lanes __attribute__ ((vector_size (4 * sizeof (int))));
        const Lanes low { 0, 4, 1, 5 }, high { 2, 6, 3, 7 };
        const float* left = channels[0];
        const float* right = channels[1];
        float* dst = interleaved.data();
        int i = 0;
        for (; i + 4 <= numSamples; i += 4)
        {
            Floats l, r;
            std::memcpy (&l, left + i, sizeof l);
            std::memcpy (&r, right + i, sizeof r);
            const Floats first = __builtin_shuffle (l, r, low);
            const Floats second = __builtin_shuffle (l, r, high);
            std::memcpy (dst + 2 * i, &first, sizeof first);
            std::memcpy (dst + 2 * i + 4, &second, sizeof second);
        }
        for (; i < numSamples; ++i)
        {
            dst[2 * i] = left[i];
            dst[2 * i + 1] = right[i];
        }
    }
    else
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const float* src = channels[c];
            float* dst = interleaved.data() + c;
            for (int i = 0; i < numSamples; ++i)
                dst[(size_t) i * (size_t) numChannels] = src[i];
        }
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
    // The reconstruction rings on after the last sample: a copy is flushed,
    // so that more can still be added to this one.
    TruePeakMeter flushed (reconstruction);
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
        // Rounding in the interpolators' sums must not report less than
        // the samples themselves.
        if (bs1770 != nullptr)
            stats.truePeakDbtp.push_back (gainToDb (std::max (peak, bs1770->getPeak ((int) c))));
        if ((measures & reconstructedPeak) != 0)
            stats.reconstructedPeakDbtp.push_back (gainToDb (std::max (peak, (double) flushed.getPeak ((int) c))));
    }
    return stats;
}

std::vector<ChannelPeaks> measureTruePeaks (const std::vector<ChannelSamples>& channels, int threads)
{
    // Each channel's two meters are jobs of their own, so that two
    // channels keep four cores busy.
    std::vector<double> bs1770 (channels.size(), 0.0), reconstructed (channels.size(), 0.0);
    parallelFor (2 * (int) channels.size(), threads, [&] (int job)
    {
        const auto i = (size_t) (job / 2);
        const auto& samples = *channels[i].samples;
        constexpr size_t stretch = 8192;
        if (job % 2 == 0)
        {
            Bs1770TruePeak meter (1, channels[i].sampleRate);
            for (size_t pos = 0; pos < samples.size(); pos += stretch)
            {
                const float* p = samples.data() + pos;
                meter.add (&p, (int) std::min (stretch, samples.size() - pos));
            }
            bs1770[i] = meter.getPeak (0);
        }
        else
        {
            TruePeakMeter meter (1);
            double samplePeak = 0.0;
            for (size_t pos = 0; pos < samples.size(); pos += stretch)
            {
                const float* p = samples.data() + pos;
                const int n = (int) std::min (stretch, samples.size() - pos);
                meter.add (&p, n);
                for (int k = 0; k < n; ++k)
                    samplePeak = std::max (samplePeak, (double) std::abs (p[k]));
            }
            meter.finish();
            reconstructed[i] = std::max (samplePeak, (double) meter.getPeak (0));
        }
    });
    std::vector<ChannelPeaks> peaks (channels.size());
    for (size_t i = 0; i < channels.size(); ++i)
        peaks[i] = { gainToDb (bs1770[i]), gainToDb (reconstructed[i]) };
    return peaks;
}
