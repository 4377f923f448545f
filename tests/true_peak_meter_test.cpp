// The report's full-band true-peak meter: against signals whose true peak
// is known, against an ideal band-limited reconstruction (FFT interpolation
// over long segments, nothing like the meter's filters), and fed in blocks
// of every size.
#include "analysis/TruePeakMeter.h"

#include "tests/support/IdealTruePeak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace
{
double toDb (double linear) { return 20.0 * std::log10 (linear); }

// The meter's peak over one channel fed in blocks whose sizes come from
// nextBlock (the whole signal at once when it is empty).
float meteredPeak (const std::vector<float>& x, const std::function<int()>& nextBlock = {})
{
    TruePeakMeter meter (1);
    for (size_t start = 0; start < x.size();)
    {
        const int n = (int) std::min (x.size() - start, nextBlock ? (size_t) nextBlock() : x.size());
        const float* p = x.data() + start;
        meter.add (&p, n);
        start += (size_t) n;
    }
    meter.finish();
    return meter.getPeak (0);
}

// A steady tone faded in and out over 4000 samples: its edges ring far
// less than it swings, so its true peak is its amplitude.
std::vector<float> fadedTone (double fraction, double phase, double amplitude, int length)
{
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const int edge = std::min (i, length - 1 - i);
        const double fade = edge < 4000 ? 0.5 - 0.5 * std::cos (M_PI * edge / 4000.0) : 1.0;
        x[(size_t) i] = (float) (amplitude * fade * std::sin (2.0 * M_PI * fraction * i + phase));
    }
    return x;
}
} // namespace

TEST (TruePeakMeter, ReadsTonesAtTheirAmplitudeUpToHalfTheRate)
{
    // fs/4 at 45 degrees: every sample sits 3.01 dB under the crests.
    const auto quarter = fadedTone (0.25, M_PI / 4.0, 0.5, 20000);
    EXPECT_NEAR (toDb (meteredPeak (quarter)) - toDb (std::abs (quarter[10000])), 3.0103, 0.01);

    // Up to 0.495 of the rate, where a 64-tap interpolator reads 1.9 dB low
    // at 0.49 already.
    for (double fraction : { 0.25, 0.4, 0.45, 0.47, 0.48, 0.49, 0.495 })
        for (double phase : { M_PI / 4.0, 1.0, 2.3 })
        {
            const auto x = fadedTone (fraction, phase, 0.5, 24000);
            EXPECT_NEAR (toDb (meteredPeak (x) / 0.5), 0.0, 0.02) << fraction << " fs, phase " << phase;
        }
}

TEST (TruePeakMeter, AgreesWithAnIdealReconstructionOnFullBandMaterial)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto signals = reference::fullBandSignals (rate, (int) (rate * 0.5));
        // A tone near the top of the band that stops dead on the last sample:
        // what rings on after it counts too.
        std::vector<float> cut ((size_t) (rate * 0.1));
        for (size_t i = 0; i < cut.size(); ++i)
            cut[i] = (float) (0.9 * std::sin (2.0 * M_PI * 0.46 * (double) i + 0.3));
        signals.push_back ({ "0.46 fs stopped on the last sample", cut });

        for (const auto& s : signals)
        {
            const double truth = toDb (reference::idealTruePeak (s.samples));
            const double metered = toDb (meteredPeak (s.samples));
            std::printf ("%-34s %6.0f Hz  ideal %+.4f  meter %+.4f dBTP\n", s.name, rate, truth, metered);
            EXPECT_NEAR (metered, truth, 0.1) << s.name << " at " << rate << " Hz";
        }
    }
}

TEST (TruePeakMeter, ThePeakDoesNotDependOnBlockSizes)
{
    // Material whose overs sit between samples all through, and a lone
    // over a few samples before the end of a 7972-sample block (the
    // renderer's first output block at 44.1 kHz) after which a short block
    // follows.
    auto signals = reference::fullBandSignals (44100.0, 20000);
    std::vector<float> lone (20000, 0.0f);
    for (int i = 0; i < 8; ++i)
        lone[(size_t) (7960 + i)] = (float) (0.7 * std::sin (M_PI / 2.0 * i + M_PI / 4.0));
    signals.push_back ({ "lone over near the end of the first block", lone });

    std::mt19937 random (20261213);
    std::uniform_int_distribution<int> anySize (1, 9000);
    const std::pair<const char*, std::function<int()>> cuts[] {
        { "1", [] { return 1; } },
        { "37", [] { return 37; } },
        { "7972 then 36", [k = 0]() mutable { return k++ == 0 ? 7972 : 36; } },
        { "8192", [] { return 8192; } },
        { "random", [&] { return anySize (random); } },
    };
    for (const auto& s : signals)
    {
        const float whole = meteredPeak (s.samples);
        for (const auto& [name, next] : cuts)
            EXPECT_EQ (meteredPeak (s.samples, next), whole) << s.name << ", blocks of " << name;
    }
}

TEST (TruePeakMeter, StretchesSkippedAfterALoudPeakHideNoLaterOne)
{
    // A loud clipped burst first, then a long quiet stretch the detector
    // skips, then an fs/4 burst whose crests fall a quarter of a sample
    // from its samples: its samples and the halfway points the FFT gives
    // lie under the first burst's peak, its crests above it.
    // Silence before the last burst keeps its FFT blocks the same with or
    // without what came first, so the meter must read it to the bit as it
    // does alone.
    const int length = 300000, lateStart = 250000;
    std::vector<float> late ((size_t) length, 0.0f);
    const auto burst = fadedTone (0.25, M_PI / 8.0, 0.97, 12000);
    std::copy (burst.begin(), burst.end(), late.begin() + lateStart);
    auto both = late;
    for (int i = 0; i < 4000; ++i)
        both[(size_t) i] = (float) std::clamp (3.0 * std::sin (2.0 * M_PI * 0.013 * i), -0.9, 0.9);
    for (int i = 4000; i < 150000; ++i)
        both[(size_t) i] = (float) (0.01 * std::sin (2.0 * M_PI * 0.1 * i));

    const float alone = meteredPeak (late);
    EXPECT_NEAR (toDb (alone), toDb (0.97), 0.02);
    EXPECT_EQ (meteredPeak (both), alone);
    // And the other way round: the loud burst alone reads under the late one.
    both.resize ((size_t) lateStart);
    EXPECT_LT (meteredPeak (both), alone);
}
