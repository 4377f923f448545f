#include "processor/LookaheadGainComputer.h"
#include "processor/TruePeakLowPass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
TruePeakLowPass limiterLowPass()
{
    return TruePeakLowPass (LookaheadGainComputer::truePeakFilterDelay, LookaheadGainComputer::truePeakFilterCutoff,
                            LookaheadGainComputer::truePeakFilterBeta);
}

// The level in dB of a steady sine at `fraction` of the sample rate after
// the filter, against its level before, measured over whole seconds of it
// (the filter's start-up left out), fed in blocks of the given size.
double gainDb (double fraction, int block = 512)
{
    auto lowPass = limiterLowPass();
    const int length = 48000;
    std::vector<float> x ((size_t) length), y ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = (float) (0.5 * std::sin (2.0 * M_PI * fraction * i + 0.3));
    for (int start = 0; start < length; start += block)
        lowPass.process (x.data() + start, y.data() + start, std::min (block, length - start));
    // Amplitudes from the sums of squares, each over the same whole stretch
    // of the sine (the output's taken K later).
    const int k = lowPass.getLatency();
    double in = 0.0, out = 0.0;
    for (int i = 1000; i < length - k; ++i)
    {
        in += (double) x[(size_t) i] * x[(size_t) i];
        out += (double) y[(size_t) (i + k)] * y[(size_t) (i + k)];
    }
    return 10.0 * std::log10 (out / in);
}
} // namespace

// The audible band passes untouched (within 0.01 dB up to 20 kHz at
// 44.1 kHz), the band no detector can follow in time is gone.
TEST (TruePeakLowPass, PassesTheAudibleBandAndStopsTheTopOfIt)
{
    for (double fraction : { 0.001, 0.02, 0.1, 0.25, 0.4, 0.45 })
        EXPECT_NEAR (gainDb (fraction), 0.0, 0.01) << fraction;
    for (double fraction : { 0.4975, 0.499, 0.4999 })
        EXPECT_LE (gainDb (fraction), -40.0) << fraction;
}

// Each output is the input K samples earlier, filtered: a constant comes out
// as itself (unity gain at DC), late by exactly the latency, whatever the
// block sizes; odd blocks give the same bits as one block.
TEST (TruePeakLowPass, DelaysByItsLatencyWhateverTheBlocks)
{
    auto whole = limiterLowPass();
    const int k = whole.getLatency();
    EXPECT_EQ (k, LookaheadGainComputer::truePeakFilterDelay);

    std::vector<float> x (3000, 0.0f);
    x[100] = 0.5f; // a lone sample: the impulse response, centred K later
    for (size_t i = 500; i < x.size(); ++i)
        x[i] = 0.75f;
    for (size_t i = 1700; i < 1900; ++i)
        x[i] = (float) std::sin (0.37 * (double) i);
    std::vector<float> once (x.size()), pieces (x.size());
    whole.process (x.data(), once.data(), (int) x.size());
    const auto& taps = whole.getTaps();
    for (int i = 0; i < 500; ++i)
    {
        const int distance = std::abs (i - (100 + k));
        ASSERT_EQ (once[(size_t) i], distance <= k ? 0.5f * taps[(size_t) distance] : 0.0f) << i;
    }
    for (int i = 500 + 2 * k; i < 1700; ++i)
        ASSERT_NEAR (once[(size_t) i], 0.75f, 1e-6f) << i;

    auto split = limiterLowPass();
    int start = 0;
    for (int n : { 0, 1, 7, 128, 129, 300, 1, 8192 })
    {
        n = std::min (n, (int) x.size() - start);
        split.process (x.data() + start, pieces.data() + start, n);
        start += n;
    }
    EXPECT_EQ (once, pieces);
}

// A sample that is not finite passes at its own place, unfiltered, and
// spoils no other: the filter takes it as 0.
TEST (TruePeakLowPass, NonFiniteSamplesPassAloneAtTheirPlace)
{
    auto lowPass = limiterLowPass();
    const int k = lowPass.getLatency();
    std::vector<float> x (400, 0.5f), y (400);
    x[100] = std::nanf ("");
    x[200] = INFINITY;
    x[300] = -INFINITY;
    lowPass.process (x.data(), y.data(), (int) x.size());
    for (int i = 2 * k; i < 400; ++i)
    {
        const float in = x[(size_t) (i - k)];
        if (! std::isfinite (in))
        {
            EXPECT_TRUE (std::isnan (in) ? std::isnan (y[(size_t) i]) : y[(size_t) i] == in) << i;
            continue;
        }
        ASSERT_TRUE (std::isfinite (y[(size_t) i])) << i;
    }
}
