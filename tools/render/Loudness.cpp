/*
 * Measures one signal's loudness and peaks for the report and converts linear levels to dB. A
 * LoudnessMeter passes each block to the reconstruction meter, to the BS.1770 true-peak meter if
 * one was made, and to the loudness meter, and result() gathers their figures per channel.
 * programmeLoudness pools several meters' loudness into one figure. measureTruePeaks measures
 * signals already held in memory, splitting each channel into two parallel jobs.
 */
#include "Loudness.h"

#include "Parallel.h"

#include "analysis/SamplePeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

double gainToDb (double linear)
{
    // Zero or negative gain gives minus infinity, so silence reads as -inf; for example 0.5 gives
    // about -6.02 dB.
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -INFINITY;
}

namespace
{
double largest (const std::vector<double>& values)
{
    // An empty vector gives -inf, which is how a peak that was not measured shows up in the max
    // accessors.
    return values.empty() ? -INFINITY : *std::max_element (values.begin(), values.end());
}
} // namespace

double LoudnessStats::maxSamplePeakDbfs() const { return largest (samplePeakDbfs); }
double LoudnessStats::maxTruePeakDbtp() const { return largest (truePeakDbtp); }
double LoudnessStats::maxReconstructedPeakDbtp() const { return largest (reconstructedPeakDbtp); }
// When one of the two vectors is empty its maximum is -inf, so the other one decides alone.
double LoudnessStats::maxPeakDbtp() const { return std::max (maxTruePeakDbtp(), maxReconstructedPeakDbtp()); }

// Loudness takes the sample rate rounded to whole hertz. The reconstruction meter is built with
// zero channels when reconstructedPeak is not in `what`.
LoudnessMeter::LoudnessMeter (int channels, double sampleRate, int what)
    : numChannels (channels), measures (what),
      loudness (channels, (unsigned long) std::lround (sampleRate), (what & loudnessRange) != 0),
      reconstruction ((what & reconstructedPeak) != 0 ? channels : 0)
{
    if ((what & bs1770TruePeak) != 0)
        bs1770 = std::make_unique<Bs1770TruePeak> (channels, sampleRate);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (numSamples <= 0)
        return;
    // The member vector is reused across calls. Its pointers are offset by startSample, so the
    // other overload sees only the requested range.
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
    loudness.add (channels, numSamples);
}

double LoudnessMeter::programmeLoudness (const std::vector<const LoudnessMeter*>& meters)
{
    // An empty list returns -inf without calling integratedLufs.
    if (meters.empty())
        return -INFINITY;
    std::vector<const Bs1770Loudness*> all;
    for (const auto* m : meters)
        all.push_back (&m->loudness);
    return Bs1770Loudness::integratedLufs (all);
}

LoudnessStats LoudnessMeter::result() const
{
    LoudnessStats stats;
    // The reconstruction rings on after the last sample: a copy is flushed,
    // so that more can still be added to this one.
    TruePeakMeter flushed (reconstruction);
    flushed.finish();
    stats.integratedLufs = loudness.integratedLufs();
    const double range = loudness.loudnessRangeLu();
    // A non-finite range leaves the default of 0 LU.
    if (std::isfinite (range))
        stats.loudnessRangeLu = range;
    stats.thresholdLufs = loudness.relativeThresholdLufs();
    for (int c = 0; c < numChannels; ++c)
    {
        // This is the linear sample peak from the loudness meter, which serves as the floor for
        // both true peaks below.
        const double peak = loudness.samplePeak (c);
        stats.samplePeakDbfs.push_back (gainToDb (peak));
        // Rounding in the interpolators' sums must not report less than
        // the samples themselves.
        if (bs1770 != nullptr)
            stats.truePeakDbtp.push_back (gainToDb (std::max (peak, bs1770->getPeak (c))));
        // The figure is read from the flushed copy, so the ringing after the last sample counts
        // toward the peak.
        if ((measures & reconstructedPeak) != 0)
            stats.reconstructedPeakDbtp.push_back (gainToDb (std::max (peak, (double) flushed.getPeak (c))));
    }
    return stats;
}

std::vector<ChannelPeaks> measureTruePeaks (const std::vector<ChannelSamples>& channels, int threads)
{
    // Each channel's two meters are jobs of their own, so that two
    // channels keep four cores busy.
    std::vector<double> bs1770 (channels.size(), 0.0), reconstructed (channels.size(), 0.0);
    // Even jobs run the BS.1770 meter and odd jobs the reconstruction, so job 5 is channel 2's
    // reconstruction. Each job writes only its own slot in bs1770 or reconstructed.
    parallelFor (2 * (int) channels.size(), threads, [&] (int job)
    {
        const auto i = (size_t) (job / 2);
        const auto& samples = *channels[i].samples;
        constexpr size_t stretch = 8192;
        if (job % 2 == 0)
        {
            Bs1770TruePeak meter (1, channels[i].sampleRate);
            // The samples are fed in stretches of 8192 and the last stretch is shorter; an empty
            // channel feeds nothing and its peak stays 0.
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
            float samplePeak = 0.0f;
            for (size_t pos = 0; pos < samples.size(); pos += stretch)
            {
                const float* p = samples.data() + pos;
                const int n = (int) std::min (stretch, samples.size() - pos);
                meter.add (&p, n);
                // The running peak is passed in so the maximum carries over from one stretch to
                // the next.
                samplePeak = largestMagnitude (p, n, samplePeak);
            }
            // The meter is finished before it is read, so the tail after the last sample is
            // included.
            meter.finish();
            reconstructed[i] = std::max ((double) samplePeak, (double) meter.getPeak (0));
        }
    });
    std::vector<ChannelPeaks> peaks (channels.size());
    for (size_t i = 0; i < channels.size(); ++i)
        peaks[i] = { gainToDb (bs1770[i]), gainToDb (reconstructed[i]) };
    return peaks;
}
