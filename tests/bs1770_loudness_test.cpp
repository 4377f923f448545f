// The report's loudness figures against libebur128's own. Bs1770Loudness
// does libebur128's arithmetic in its order, so every figure must be the
// same double, not merely close: on material that is hard for the filter or
// the gates, at rates whose 100 ms do not divide the ring evenly, mono and
// stereo, with and without the loudness range (which changes the ring's
// length and so the order of some sums), fed in blocks of any size.
#include "analysis/Bs1770Loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ios>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

struct Figures
{
    double integrated, threshold, range;
    std::vector<double> samplePeaks;
};

ebur128_state* libebur128 (const Channels& x, unsigned long rate, bool withRange)
{
    const size_t frames = x[0].size();
    std::vector<float> interleaved (frames * x.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < x.size(); ++c)
            interleaved[i * x.size() + c] = x[c][i];
    auto* state = ebur128_init ((unsigned) x.size(), rate,
                                EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | (withRange ? EBUR128_MODE_LRA : 0));
    ebur128_add_frames_float (state, interleaved.data(), frames);
    return state;
}

Figures libebur128Figures (const Channels& x, unsigned long rate, bool withRange)
{
    auto* state = libebur128 (x, rate, withRange);
    Figures f {};
    ebur128_loudness_global (state, &f.integrated);
    ebur128_relative_threshold (state, &f.threshold);
    f.range = 0.0;
    if (withRange)
        ebur128_loudness_range (state, &f.range);
    for (unsigned c = 0; c < x.size(); ++c)
    {
        double peak = 0.0;
        ebur128_sample_peak (state, c, &peak);
        f.samplePeaks.push_back (peak);
    }
    ebur128_destroy (&state);
    return f;
}

// Fed in blocks of random sizes, single frames among them.
void feed (Bs1770Loudness& meter, const Channels& x, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> size (1, 9000);
    for (size_t start = 0; start < x[0].size();)
    {
        const int pick = size (random);
        const size_t n = std::min (x[0].size() - start, (size_t) (pick < 1500 ? 1 + pick % 3 : pick));
        std::vector<const float*> pointers;
        for (const auto& c : x)
            pointers.push_back (c.data() + start);
        meter.add (pointers.data(), (int) n);
        start += n;
    }
}

Figures ourFigures (const Channels& x, unsigned long rate, bool withRange)
{
    Bs1770Loudness meter ((int) x.size(), rate, withRange);
    feed (meter, x, 7);
    Figures f { meter.integratedLufs(), meter.relativeThresholdLufs(), meter.loudnessRangeLu(), {} };
    for (int c = 0; c < (int) x.size(); ++c)
        f.samplePeaks.push_back (meter.samplePeak (c));
    return f;
}

using Signal = std::function<float (int channel, double seconds, double rate, int index)>;

Channels make (int channels, double seconds, double rate, const Signal& s)
{
    const int frames = (int) std::lround (seconds * rate);
    Channels x ((size_t) channels, std::vector<float> ((size_t) frames));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            x[(size_t) c][(size_t) i] = s (c, i / rate, rate, i);
    return x;
}

float noise (int channel, int index)
{
    // A cheap, repeatable white noise in [-1, 1).
    std::uint32_t h = (std::uint32_t) index * 2654435761u ^ (std::uint32_t) (channel + 1) * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return (float) ((double) h / 2147483648.0 - 1.0);
}

// A dense mix driven four times over full scale and clipped.
float clippedMix (int c, double t, double, int i)
{
    const double mix = 0.5 * std::sin (2 * M_PI * 55 * t) + 0.3 * std::sin (2 * M_PI * 440 * t + c)
                     + 0.25 * std::sin (2 * M_PI * 3520 * t) + 0.3 * noise (c, i);
    return (float) std::clamp (4.0 * mix, -1.0, 1.0);
}

// A quarter of the rate at 45 degrees: every sample at 0.707 of the crests.
float quarterRate (int c, double, double, int i)
{
    return (float) std::sin (M_PI / 2 * i + M_PI / 4 + c * M_PI / 2);
}

// Just under half the rate, where the K-weighting's shelf is at its top.
float nearHalfRate (int c, double, double, int i)
{
    return (float) (0.9 * std::sin (2 * M_PI * 0.49 * i + 0.3 * c));
}

// Loud and quiet passages: the quiet ones fall under the relative gate
// (-40 dB) or the absolute one (-90 dB), and the loudness range spans them.
float passages (int c, double t, double, int i)
{
    const double level = std::fmod (t, 5.0) < 2.0 ? 0.3 : (t < 10.0 ? 0.01 : 3e-5);
    return (float) (level * noise (c, i));
}

// A burst, then digital silence: the filter rings down through the
// smallest numbers a double holds, and the blocks fall through both gates.
float burstThenSilence (int c, double t, double, int i)
{
    return t < 1.0 ? (float) (0.8 * noise (c, i)) : 0.0f;
}

// Samples at float's smallest magnitudes, with a quiet tone under them.
float subnormals (int c, double t, double, int i)
{
    if (t < 3.0)
        return (float) (noise (c, i) * 1e-38);
    return (float) (1e-3 * std::sin (2 * M_PI * 1000 * t));
}

float silence (int, double, double, int) { return 0.0f; }

struct Case
{
    std::string name;
    Signal signal;
    double seconds;
};

const std::vector<Case> cases {
    { "clipped mix", clippedMix, 9.7 },
    { "fs/4 at 45 degrees", quarterRate, 4.1 },
    { "0.49 fs", nearHalfRate, 6.3 },
    { "loud and gated-out passages", passages, 16.0 },
    { "burst then silence", burstThenSilence, 7.0 },
    { "subnormal samples", subnormals, 6.0 },
    { "silence", silence, 5.0 },
    { "shorter than a block", clippedMix, 0.39 },
};

void expectSame (const Figures& ours, const Figures& theirs, const std::string& where)
{
    // Compared as doubles: equal, infinities included.
    EXPECT_EQ (ours.integrated, theirs.integrated) << where << std::hexfloat << ": " << ours.integrated << " against " << theirs.integrated;
    EXPECT_EQ (ours.threshold, theirs.threshold) << where << std::hexfloat << ": " << ours.threshold << " against " << theirs.threshold;
    EXPECT_EQ (ours.range, theirs.range) << where << std::hexfloat << ": " << ours.range << " against " << theirs.range;
    EXPECT_EQ (ours.samplePeaks, theirs.samplePeaks) << where;
}
} // namespace

TEST (Bs1770Loudness, EveryFigureIsLibebur128sToTheBit)
{
    // 44101 Hz: its 100 ms (4410 samples) do not divide its 3 s, so the
    // ring is 31 of them long and blocks wrap round it at other places.
    for (unsigned long rate : { 44100ul, 48000ul, 96000ul, 44101ul })
        for (int channels : { 1, 2 })
            for (bool withRange : { false, true })
                for (const auto& c : cases)
                {
                    if (rate != 44100 && c.seconds > 8.0 && ! withRange)
                        continue;   // the long cases' rings are covered at 44.1 kHz
                    const auto x = make (channels, c.seconds, (double) rate, c.signal);
                    expectSame (ourFigures (x, rate, withRange), libebur128Figures (x, rate, withRange),
                                c.name + ", " + std::to_string (rate) + " Hz, " + std::to_string (channels)
                                    + (withRange ? " channel(s), with range" : " channel(s)"));
                }
}

TEST (Bs1770Loudness, SilenceAndShortSignalsReadAsLibebur128Says)
{
    // No block over the gates: no loudness, libebur128's -70 for the gate,
    // no range; the figures a report must show for an empty or silent file.
    Bs1770Loudness meter (2, 48000, true);
    EXPECT_EQ (meter.integratedLufs(), -HUGE_VAL);
    EXPECT_EQ (meter.relativeThresholdLufs(), -70.0);
    EXPECT_EQ (meter.loudnessRangeLu(), 0.0);
    EXPECT_EQ (meter.samplePeak (1), 0.0);
    meter.add (nullptr, 0);
    EXPECT_EQ (meter.integratedLufs(), -HUGE_VAL);
}

TEST (Bs1770Loudness, AFigureReadHalfWayLeavesTheRestUnchanged)
{
    // Reading works out the blocks still waiting for company without
    // keeping them: reading early must not change what follows.
    const auto x = make (2, 9.0, 44100.0, clippedMix);
    Bs1770Loudness read (2, 44100, true), unread (2, 44100, true);
    const size_t half = x[0].size() / 2 + 123;
    const float* first[] = { x[0].data(), x[1].data() };
    const float* second[] = { x[0].data() + half, x[1].data() + half };
    read.add (first, (int) half);
    const double early = read.integratedLufs();
    EXPECT_TRUE (std::isfinite (early));
    read.add (second, (int) (x[0].size() - half));
    unread.add (first, (int) x[0].size());
    EXPECT_EQ (read.integratedLufs(), unread.integratedLufs());
    EXPECT_EQ (read.loudnessRangeLu(), unread.loudnessRangeLu());
    EXPECT_EQ (read.gatingBlockEnergies(), unread.gatingBlockEnergies());
}

TEST (Bs1770Loudness, AProgrammeOfSeveralSignalsIsLibebur128sToTheBit)
{
    // An album's loudness pools every track's blocks in track order.
    const auto a = make (2, 6.0, 44100.0, clippedMix);
    const auto b = make (2, 12.0, 44100.0, passages);
    const auto m = make (1, 5.0, 44100.0, nearHalfRate);
    Bs1770Loudness ma (2, 44100, true), mb (2, 44100, false), mm (1, 44100, true);
    feed (ma, a, 1);
    feed (mb, b, 2);
    feed (mm, m, 3);
    ebur128_state* states[] = { libebur128 (a, 44100, true), libebur128 (b, 44100, false), libebur128 (m, 44100, true) };
    double theirs = 0.0;
    ebur128_loudness_global_multiple (states, 3, &theirs);
    for (auto*& s : states)
        ebur128_destroy (&s);
    EXPECT_EQ (Bs1770Loudness::integratedLufs ({ &ma, &mb, &mm }), theirs);
    EXPECT_EQ (Bs1770Loudness::integratedLufs ({}), -HUGE_VAL);
}

TEST (Bs1770Loudness, RefusesWhatLibebur128Refuses)
{
    EXPECT_THROW (Bs1770Loudness (3, 44100, false), std::invalid_argument);
    EXPECT_THROW (Bs1770Loudness (0, 44100, false), std::invalid_argument);
    EXPECT_THROW (Bs1770Loudness (2, 15, false), std::invalid_argument);
    EXPECT_THROW (Bs1770Loudness (2, 2822401, false), std::invalid_argument);
}
