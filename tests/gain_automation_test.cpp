// Output gain and auto-gain under automation: no setting change makes an
// over or a click, whatever the pattern, cadence or mode.

#include "processor/LimiterFilter.h"
#include "compressor/CompressorFilter.h"
#include "processor/KaiserWindow.h"

#include "tests/support/TruePeakReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
using Audio = std::vector<std::vector<float>>;
constexpr double rate = 44100.0;

float thresholdParam (double db) { return (float) (-db / 20.0); }
float ceilingParam (double db) { return (float) (-db / 20.0); }
float gainParam (double db) { return (float) ((db / 20.0 + 0.5) / 1.5); }

// The largest magnitude of the signal reconstructed at 16 points per sample
// between each sample and the next (a Kaiser-windowed sinc, 64 taps either
// side), so that true peaks can be held against a limit that
// changes along the signal.
std::vector<double> reconstructedPeaks (const std::vector<float>& samples)
{
    constexpr int oversampling = 16, half = 64;
    constexpr double beta = 10.0;
    std::vector<double> kernel ((size_t) (oversampling * 2 * half));
    for (int p = 0; p < oversampling; ++p)
        for (int j = 0; j < 2 * half; ++j)
        {
            const double t = (double) (j - half + 1) - (double) p / oversampling;
            const double r = t / half;
            const double window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r)))
                                / besselI0 (beta);
            kernel[(size_t) (p * 2 * half + j)] = (t == 0.0 ? 1.0 : std::sin (M_PI * t) / (M_PI * t)) * window;
        }
    const long n = (long) samples.size();
    std::vector<double> x ((size_t) (n + 4 * half), 0.0);
    for (long i = 0; i < n; ++i)
        x[(size_t) (i + 2 * half)] = samples[(size_t) i];
    std::vector<double> peaks ((size_t) n, 0.0);
    for (long i = 0; i < n; ++i)
    {
        // The points i + p/16, p = 0..15, each from the 2 * half samples
        // around it.
        const double* around = x.data() + i + 2 * half - half + 1;
        double peak = 0.0;
        for (int p = 0; p < oversampling; ++p)
        {
            const double* k = kernel.data() + p * 2 * half;
            double acc = 0.0;
            for (int j = 0; j < 2 * half; ++j)
                acc += k[j] * around[j];
            peak = std::max (peak, std::abs (acc));
        }
        peaks[(size_t) i] = peak;
    }
    return peaks;
}

// Materials of the limiter tests, a fraction of a second each, and a loud
// low sine (where a click shows most).
std::vector<reference::Signal> materials (int length)
{
    auto signals = reference::hardSignals (rate, length);
    signals.erase (signals.begin() + 2);   // one square wave is enough
    std::vector<float> sine ((size_t) length);
    for (int i = 0; i < length; ++i)
        sine[(size_t) i] = (float) std::sin (2.0 * M_PI * 110.0 * i / rate);
    signals.push_back ({ "110 Hz sine at 0 dBFS", sine });
    return signals;
}

// One automation pattern: a parameter going from one value to another, in
// one step at `at` or along a ramp from `at` to `until` (seconds), written
// before each block; optionally a second parameter written with it.
struct Pattern
{
    const char* name;
    int index;
    float from, to;
    double at, until;   // until == at: a step
    int otherIndex = -1;
    float otherFrom = 0.0f, otherTo = 0.0f;
};

float valueAt (float from, float to, double t, const Pattern& p)
{
    if (t < p.at)
        return from;
    if (p.until <= p.at || t >= p.until)
        return to;
    return from + (to - from) * (float) ((t - p.at) / (p.until - p.at));
}

struct Rendered
{
    Audio out;
    std::vector<double> levelDb;   // where the settings in force put the peaks, per sample
};

// Stereo linked, from threshold -6 dB, ceiling -1 dB and 0 dB of gain.
// Gain writes with auto-gain on override it, as a host's do. The whole
// chain, or the limiter alone (the pre-stage bypassed).
Rendered render (const Audio& in, const Pattern& pattern, bool autoGainOn, bool truePeak, int blockSize,
                 bool automate, bool preStage = true)
{
    LimiterFilter p;
    if (! preStage)
        p.getCompressor().setParameter (13, 1.0f);
    p.prepareToPlay (rate, blockSize);
    p.setTruePeak (truePeak);
    p.setParameter (LimiterFilter::autoGainIndex, autoGainOn ? 1.0f : 0.0f);
    p.setParameter (LimiterFilter::thresholdIndex, thresholdParam (-6.0));
    p.setParameter (LimiterFilter::ceilingIndex, ceilingParam (-1.0));
    if (! autoGainOn)
        p.setParameter (LimiterFilter::gainIndex, gainParam (0.0));

    const int length = (int) in[0].size();
    Rendered r { in, std::vector<double> ((size_t) length) };
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    float last = NAN, lastOther = NAN;
    for (int start = 0; start < length; start += blockSize)
    {
        const double t = automate ? start / rate : 0.0;
        const float v = valueAt (pattern.from, pattern.to, t, pattern);
        const float w = valueAt (pattern.otherFrom, pattern.otherTo, t, pattern);
        if (v != last || (pattern.otherIndex >= 0 && w != lastOther))
        {
            p.setParameter (pattern.index, v);
            if (pattern.otherIndex >= 0)
                p.setParameter (pattern.otherIndex, w);
            last = v;
            lastOther = w;
        }
        const int n = std::min (blockSize, length - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, in[(size_t) c].data() + start, n);
        p.processBlock (buffer, midi);
        const double level = 20.0 * (-(double) p.getParameter (LimiterFilter::thresholdIndex))
                           + 20.0 * (1.5 * (double) p.getParameter (LimiterFilter::gainIndex) - 0.5);
        for (int c = 0; c < 2; ++c)
            std::copy_n (buffer.getReadPointer (c), n, r.out[(size_t) c].begin() + start);
        std::fill_n (r.levelDb.begin() + start, n, level);
    }
    return r;
}

// The worst excess of the output's peaks over the level the settings put
// them at, in dB. A change may take the look-ahead's L samples to reach the
// output, so each sample is held to the highest level of the last L. The
// last samples are left out: the render stops while loud, and the
// reconstruction of that step would overshoot.
double worstOverDb (const Rendered& r, bool truePeak, int lookahead, size_t from)
{
    double worst = -100.0;
    for (const auto& channel : r.out)
    {
        const auto peaks = truePeak ? reconstructedPeaks (channel) : std::vector<double> (channel.begin(), channel.end());
        std::deque<size_t> window;   // indices of a running maximum of the level
        for (size_t i = 0; i < channel.size(); ++i)
        {
            while (! window.empty() && r.levelDb[window.back()] <= r.levelDb[i])
                window.pop_back();
            window.push_back (i);
            if (window.front() + (size_t) lookahead < i)
                window.pop_front();
            if (i >= from && i + 256 < channel.size())
                worst = std::max (worst, 20.0 * std::log10 (std::max (std::abs (peaks[i]), 1e-12)) - r.levelDb[window.front()]);
        }
    }
    return worst;
}

float steepestStep (const Audio& audio, size_t from)
{
    float steepest = 0.0f;
    for (const auto& channel : audio)
        for (size_t i = std::max<size_t> (from, 1); i < channel.size(); ++i)
            steepest = std::max (steepest, std::abs (channel[i] - channel[i - 1]));
    return steepest;
}
} // namespace

// Steps and ramps of Threshold, Ceiling and Gain, written per 512-sample
// block and per sample, with auto-gain on and off and in both peak modes:
// the whole chain's peaks (true peaks in true-peak mode) stay within 0.05 dB
// of where the settings put them. On the sine, the limiter's output moves no
// faster than twice as fast as at either end setting alone: no click. (The
// pre-stage is bypassed for that: a threshold step makes its gain jump on
// its own, output gain or not.)
TEST (GainAutomation, NoChangeMakesAnOverOrAClick)
{
    const double at = 0.12, ramp = 0.1;
    const Pattern patterns[] = {
        { "threshold step down 6 dB", LimiterFilter::thresholdIndex, thresholdParam (-6), thresholdParam (-12), at, at },
        { "threshold step up 6 dB", LimiterFilter::thresholdIndex, thresholdParam (-12), thresholdParam (-6), at, at },
        { "threshold ramp down 9 dB", LimiterFilter::thresholdIndex, thresholdParam (-3), thresholdParam (-12), at, at + ramp },
        { "threshold ramp up 9 dB", LimiterFilter::thresholdIndex, thresholdParam (-12), thresholdParam (-3), at, at + ramp },
        { "ceiling step up 5 dB", LimiterFilter::ceilingIndex, ceilingParam (-6), ceilingParam (-1), at, at },
        { "ceiling ramp down 8 dB", LimiterFilter::ceilingIndex, ceilingParam (-1), ceilingParam (-9), at, at + ramp },
        { "gain step up 6 dB", LimiterFilter::gainIndex, gainParam (-3), gainParam (3), at, at },
        { "gain ramp down 6 dB", LimiterFilter::gainIndex, gainParam (3), gainParam (-3), at, at + ramp },
        { "threshold down and gain up in one block", LimiterFilter::thresholdIndex, thresholdParam (-6),
          thresholdParam (-12), at, at, LimiterFilter::gainIndex, gainParam (-1), gainParam (5) },
        { "gain up and threshold down in one block", LimiterFilter::gainIndex, gainParam (-1), gainParam (5), at, at,
          LimiterFilter::thresholdIndex, thresholdParam (-6), thresholdParam (-12) },
    };

    const int length = (int) (0.3 * rate);
    const int lookahead = 44;   // L at 44.1 kHz and the default look-ahead
    double worstOfAll = -100.0;
    const auto signals = materials (length);
    for (const auto& material : signals)
    {
        Audio in { material.samples, std::vector<float> (material.samples.rbegin(), material.samples.rend()) };
        for (auto& v : in[1])
            v *= 0.7f;
        for (const auto& pattern : patterns)
            for (bool autoGainOn : { true, false })
                for (bool truePeak : { false, true })
                    for (int blockSize : { 512, 1 })
                    {
                        SCOPED_TRACE (testing::Message() << material.name << ", " << pattern.name << ", auto-gain "
                                      << (autoGainOn ? "on" : "off") << (truePeak ? ", true peak" : ", sample peak")
                                      << ", blocks of " << blockSize);
                        const auto automated = render (in, pattern, autoGainOn, truePeak, blockSize, true);
                        const size_t from = (size_t) (0.05 * rate);
                        const double over = worstOverDb (automated, truePeak, lookahead, from);
                        EXPECT_LE (over, 0.05);
                        worstOfAll = std::max (worstOfAll, over);

                        if (&material != &signals.back() || truePeak)
                            continue;
                        Pattern before = pattern, after = pattern;
                        before.to = before.from;
                        before.otherTo = before.otherFrom;
                        after.from = after.to;
                        after.otherFrom = after.otherTo;
                        const auto limited = [&] (const Pattern& p)
                        {
                            return steepestStep (render (in, p, autoGainOn, false, blockSize, true, false).out, from);
                        };
                        EXPECT_LE (limited (pattern), 2.0f * std::max (limited (before), limited (after)));
                    }
    }
    std::printf ("worst excess over the level the settings set, all patterns: %+.3f dB\n", worstOfAll);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

// With nothing moving, the processor's output is the limiter's step times
// the output gain, to the bit: the look-ahead step taken one sample at a
// time (a gain computer of its own) against the processor's block loops,
// linked, unlinked and mono, with a gain set by auto-gain and one of its own.
TEST (GainAutomation, AtASteadyGainTheOutputIsTheStepTimesTheGainExactly)
{
    for (int layout : { 0, 1, 2 })   // linked, unlinked, mono
        for (bool autoGainOn : { true, false })
        {
            SCOPED_TRACE (testing::Message() << "layout " << layout << (autoGainOn ? ", auto-gain on" : ", gain 3 dB"));
            LimiterFilter p;
            p.getCompressor().setParameter (13, 1.0f);   // the limiter alone
            p.prepareToPlay (rate, 512);
            p.setParameter (LimiterFilter::autoGainIndex, autoGainOn ? 1.0f : 0.0f);
            p.setParameter (LimiterFilter::thresholdIndex, 0.3f);
            p.setParameter (LimiterFilter::ceilingIndex, 0.05f);
            if (! autoGainOn)
                p.setParameter (LimiterFilter::gainIndex, gainParam (3.0));
            p.setParameter (LimiterFilter::stereoLinkIndex, layout == 1 ? 0.0f : 1.0f);
            const float thr = std::pow (10.0f, -0.3f);
            const float gain = std::pow (10.0f, (float) (1.5 * (double) p.getParameter (LimiterFilter::gainIndex) - 0.5));

            LookaheadGainComputer step;
            step.prepare (LimiterFilter::maxLookaheadFor ((int) rate), p.getLookaheadSamples());
            const int channels = layout == 2 ? 1 : 2, length = (int) rate / 2;
            juce::AudioBuffer<float> buffer (channels, 512);
            juce::MidiBuffer midi;
            unsigned seed = 1;
            int differing = 0;
            for (int start = 0; start < length; start += 512)
            {
                for (int i = 0; i < 512; ++i)
                {
                    seed = seed * 1664525u + 1013904223u;
                    const float noise = (float) ((seed >> 8) / 16777216.0 - 0.5);
                    const int t = start + i;
                    buffer.setSample (0, i, 0.9f * std::sin (0.0256f * (float) t) * (0.5f + 0.5f * std::sin (0.0004f * (float) t)) + 0.1f * noise);
                    if (channels == 2)
                        buffer.setSample (1, i, 0.8f * std::sin (0.0394f * (float) t) + 0.05f * noise);
                }
                juce::AudioBuffer<float> input (buffer);
                p.processBlock (buffer, midi);
                for (int i = 0; i < 512; ++i)
                {
                    float dL, dR = 0.0f, gL, gR;
                    const float xL = input.getSample (0, i), xR = channels == 2 ? input.getSample (1, i) : 0.0f;
                    if (layout == 2)
                        gL = gR = step.processSingle (xL, thr, dL);
                    else if (layout == 0)
                        gL = gR = step.processLinked (xL, xR, thr, dL, dR);
                    else
                        step.processUnlinked (xL, xR, thr, dL, dR, gL, gR);
                    differing += buffer.getSample (0, i) != (dL * gain) * gL ? 1 : 0;
                    if (channels == 2)
                        differing += buffer.getSample (1, i) != (dR * gain) * gR ? 1 : 0;
                }
            }
            EXPECT_EQ (differing, 0);
        }
}
