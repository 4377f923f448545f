// The report's BS.1770 true peak against libebur128's own on material that
// is hard for an interpolator: overs between samples all through, tones
// just under half the rate, clipped noise, and samples no real signal has.
// The interpolation is libebur128's to the bit, so the figures are equal,
// not merely close.
#include "analysis/Bs1770TruePeak.h"

#include "tests/support/IdealTruePeak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{
double toDb (double linear) { return 20.0 * std::log10 (linear); }

// libebur128's figure for interleaved channels, fed in one call.
std::vector<double> libebur128Peaks (const std::vector<std::vector<float>>& channels, double rate)
{
    const size_t frames = channels[0].size();
    std::vector<float> interleaved (frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    auto* state = ebur128_init ((unsigned) channels.size(), (unsigned long) std::lround (rate),
                                EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float (state, interleaved.data(), frames);
    std::vector<double> peaks (channels.size());
    for (unsigned c = 0; c < channels.size(); ++c)
        ebur128_true_peak (state, c, &peaks[c]);
    ebur128_destroy (&state);
    return peaks;
}

// Ours, fed in blocks whose sizes come from nextBlock.
std::vector<double> ourPeaks (const std::vector<std::vector<float>>& channels, double rate, const std::function<int()>& nextBlock)
{
    Bs1770TruePeak meter ((int) channels.size(), rate);
    const size_t frames = channels[0].size();
    for (size_t start = 0; start < frames;)
    {
        const int n = (int) std::min (frames - start, (size_t) nextBlock());
        std::vector<const float*> pointers;
        for (const auto& c : channels)
            pointers.push_back (c.data() + start);
        meter.add (pointers.data(), n);
        start += (size_t) n;
    }
    std::vector<double> peaks;
    for (int c = 0; c < (int) channels.size(); ++c)
        peaks.push_back (meter.getPeak (c));
    return peaks;
}

std::vector<float> tone (double fraction, double phase, double amplitude, int length)
{
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = (float) (amplitude * std::sin (2.0 * M_PI * fraction * i + phase));
    return x;
}

// The same faded in and out over 4000 samples, so that its edges do not
// ring over its crests.
std::vector<float> fadedTone (double fraction, double phase, double amplitude, int length)
{
    auto x = tone (fraction, phase, amplitude, length);
    for (int i = 0; i < length; ++i)
    {
        const int edge = std::min (i, length - 1 - i);
        if (edge < 4000)
            x[(size_t) i] *= (float) (0.5 - 0.5 * std::cos (M_PI * edge / 4000.0));
    }
    return x;
}
} // namespace

TEST (Bs1770TruePeak, EqualsLibebur128OnHardSignalsAtEveryRate)
{
    std::mt19937 random (32);
    std::uniform_int_distribution<int> anySize (1, 5000);
    const std::pair<const char*, std::function<int()>> cuts[] {
        { "one call", [] { return std::numeric_limits<int>::max(); } },
        { "1", [] { return 1; } },
        { "13", [] { return 13; } },
        { "random", [&] { return anySize (random); } },
    };
    // 4x below 96 kHz, 2x below 192 kHz, none from there on.
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        // An odd length, so that the last samples fall outside a whole group.
        auto signals = reference::fullBandSignals (rate, 12347);
        for (double fraction : { 0.45, 0.48, 0.49, 0.495 })
            for (double phase : { 0.0, M_PI / 4.0, 1.3 })
                signals.push_back ({ "tone near half the rate", tone (fraction, phase, 0.9, 12347) });
        // A lone sample first, then a tone whose samples stay under it and
        // whose points between them rise over it: its stretches must not be
        // passed over as unable to reach the peak.
        auto underAPulse = fadedTone (0.25, M_PI / 4.0, 0.8, 12347);
        underAPulse[50] = 0.7f;
        signals.push_back ({ "pulse, then a quarter-rate tone with its crests over it between the samples", underAPulse });
        auto absurd = signals[0].samples;
        absurd[100] = std::numeric_limits<float>::quiet_NaN();
        absurd[5000] = std::numeric_limits<float>::infinity();
        absurd[9000] = 1.0e30f;
        absurd[9001] = std::numeric_limits<float>::denorm_min();
        signals.push_back ({ "clipped mix with NaN, inf, huge and subnormal samples", absurd });

        for (size_t i = 0; i + 1 < signals.size(); ++i)
        {
            // Two channels of different material, so that a mix-up shows.
            const std::vector<std::vector<float>> pair { signals[i].samples, signals[i + 1].samples };
            const auto expected = libebur128Peaks (pair, rate);
            for (const auto& [name, next] : cuts)
            {
                const auto got = ourPeaks (pair, rate, next);
                for (size_t c = 0; c < 2; ++c)
                {
                    if (std::isfinite (expected[c]))
                    {
                        EXPECT_NEAR (toDb (got[c]), toDb (expected[c]), 0.001) << signals[i + c].name << " at " << rate;
                    }
                    EXPECT_EQ (got[c], expected[c]) << signals[i + c].name << " at " << rate << " Hz, blocks of " << name;
                }
            }
        }
    }
}

TEST (Bs1770TruePeak, ReadsTheQuarterRateToneAt45DegreesThreeDecibelsOverItsSamples)
{
    const auto x = fadedTone (0.25, M_PI / 4.0, 0.5, 20000);
    double samplePeak = 0.0;
    for (float v : x)
        samplePeak = std::max (samplePeak, (double) std::abs (v));
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        Bs1770TruePeak meter (1, rate);
        const float* p = x.data();
        meter.add (&p, (int) x.size());
        // The interpolator's ripple at a quarter of the rate is a few
        // hundredths of a dB.
        EXPECT_NEAR (toDb (meter.getPeak (0)) - toDb (samplePeak), 10.0 * std::log10 (2.0), 0.05) << rate;
    }
}

TEST (Bs1770TruePeak, StartsFromSilenceAgainAfterAReset)
{
    const auto loud = tone (0.49, 0.3, 0.9, 3000), quiet = tone (0.49, 0.3, 0.1, 3000);
    Bs1770TruePeak meter (1, 48000.0);
    const float* p = loud.data();
    meter.add (&p, (int) loud.size());
    meter.reset();
    EXPECT_EQ (meter.getPeak (0), 0.0);
    p = quiet.data();
    meter.add (&p, (int) quiet.size());
    EXPECT_EQ (meter.getPeak (0), libebur128Peaks ({ quiet }, 48000.0)[0]);
}
