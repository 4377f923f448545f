#include "processor/LookaheadGainComputer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace
{
// A gain computer whose delay is the look-ahead alone (N = L), so sample
// indices match the look-ahead timing directly.
struct SingleChannel
{
    explicit SingleChannel (int lookahead) { gc.prepare (lookahead, lookahead); }

    std::vector<float> run (const std::vector<float>& in, float threshold, std::vector<float>* gains = nullptr)
    {
        std::vector<float> out;
        for (float x : in)
        {
            float d;
            const float g = gc.processSingle (x, threshold, d);
            out.push_back (d * g);
            if (gains)
                gains->push_back (g);
        }
        return out;
    }

    LookaheadGainComputer gc;
};
} // namespace

TEST (LookaheadGainComputer, SilenceStaysSilentAtUnityGain)
{
    SingleChannel s (44);
    std::vector<float> gains;
    const auto out = s.run (std::vector<float> (1000, 0.0f), 0.5f, &gains);
    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_EQ (out[i], 0.0f);
        ASSERT_EQ (gains[i], 1.0f);
    }
}

TEST (LookaheadGainComputer, IsolatedPeakLeavesJustAboveThresholdWithTheGainTimed)
{
    const int l = 44, m = 22;
    SingleChannel s (l);
    std::vector<float> in (400, 0.0f);
    const int t0 = 100;
    in[t0] = 1.0f;
    std::vector<float> gains;
    const auto out = s.run (in, 0.5f, &gains);

    // The peak leaves the line L samples later, scaled by all but the newest
    // weight of the triangular average.
    EXPECT_NEAR (out[t0 + l], 0.5f + 0.5f / (m * m), 1e-6f);
    EXPECT_NEAR (out[t0 + l], 0.501033f, 1e-5f);

    // The gain starts to fall on the sample the peak enters, ...
    EXPECT_EQ (gains[t0 - 1], 1.0f);
    EXPECT_LT (gains[t0], 1.0f);
    // ... reaches 0.5 on the two samples output just before the peak, ...
    EXPECT_NEAR (gains[t0 + l - 2], 0.5f, 1e-6f);
    EXPECT_NEAR (gains[t0 + l - 1], 0.5f, 1e-6f);
    // ... and is back at exactly 1 2L - 2 samples after it started to fall.
    EXPECT_LT (gains[(size_t) (t0 + 2 * l - 3)], 1.0f);
    for (int i = t0 + 2 * l - 2; i < (int) gains.size(); ++i)
        ASSERT_EQ (gains[(size_t) i], 1.0f) << i;
}

TEST (LookaheadGainComputer, EqualPeaksHoldTheEarlierThenRescanFindsTheLater)
{
    const int l = 10;
    SingleChannel s (l);
    std::vector<float> in (60, 0.0f);
    in[20] = 0.8f;
    in[24] = 0.8f;
    s.run (std::vector<float> (in.begin(), in.begin() + 25), 0.1f);
    EXPECT_EQ (s.gc.getWindowMax(), 0.8f);
    // Slot of the first peak comes up again 10 samples after it entered: the
    // second one is still in the window and holds the maximum.
    s.run (std::vector<float> (in.begin() + 25, in.begin() + 31), 0.1f);
    EXPECT_EQ (s.gc.getWindowMax(), 0.8f);
    // Once the second leaves too, the window is empty.
    s.run (std::vector<float> (in.begin() + 31, in.begin() + 35), 0.1f);
    EXPECT_EQ (s.gc.getWindowMax(), 0.0f);
}

TEST (LookaheadGainComputer, NaNNeverBecomesTheHeldMaximum)
{
    const int l = 8;
    SingleChannel s (l);
    std::vector<float> in (200, 0.25f);
    in[0] = std::nanf ("");   // lands in slot 0
    in[3] = 0.9f;
    const auto out = s.run (in, 0.5f);
    for (int i = 40; i < (int) out.size(); ++i)
        ASSERT_FLOAT_EQ (out[(size_t) i], 0.25f) << i;
}

TEST (LookaheadGainComputer, LinkedSharesOneGainUnlinkedKeepsTheQuietChannel)
{
    for (bool linked : { true, false })
    {
        LookaheadGainComputer gc;
        gc.prepare (44, 44);
        float lastRight = 0.0f;
        for (int i = 0; i < 2000; ++i)
        {
            const float xL = 0.9f * std::sin (0.05f * (float) i);
            const float xR = 0.1f * std::sin (0.05f * (float) i);
            float dL, dR, gL, gR;
            if (linked)
                gL = gR = gc.processLinked (xL, xR, 0.3f, dL, dR);
            else
                gc.processUnlinked (xL, xR, 0.3f, dL, dR, gL, gR);
            lastRight = gR;
            if (i > 500)
            {
                ASSERT_LE (std::abs (dL * gL), 0.3f * 1.01f);
            }
        }
        if (linked)
            EXPECT_LT (lastRight, 0.5f);
        else
            EXPECT_EQ (lastRight, 1.0f);
    }
}

TEST (LookaheadGainComputer, ShorteningUnderReductionKeepsTheGainAndTheSumsExact)
{
    // 220 -> 44 just as a peak enters the window: the gain carries on from
    // where it was, the peak (now back in the pre-delay) still leaves at the
    // threshold, the reduction settles at the new length and, once the loud
    // part ends, the gain returns to exactly 1.
    LookaheadGainComputer gc;
    gc.prepare (220, 220);
    float d, g = 1.0f;
    for (int i = 0; i < 150; ++i)
        g = gc.processSingle (i == 149 ? 1.0f : 0.1f, 0.5f, d);
    ASSERT_LT (g, 1.0f);
    gc.moveTo (44, LookaheadGainComputer::Channels::single, false);
    EXPECT_EQ (gc.getCurrentGain(), g);

    float peakOut = 0.0f;
    for (int i = 150; i < 150 + 300; ++i)
    {
        g = gc.processSingle (0.1f, 0.5f, d);
        if (d == 1.0f)
            peakOut = d * g;
    }
    EXPECT_GT (peakOut, 0.0f);
    EXPECT_LE (peakOut, 0.5f * 1.0025f);

    // Steady reduction at the new length settles at threshold / level.
    for (int i = 0; i < 2000; ++i)
        g = gc.processSingle (0.8f, 0.5f, d);
    EXPECT_NEAR (g, 0.625f, 1e-6f);

    // The quiet part reaches the look-ahead line after the pre-delay of
    // N - L = 176 samples; 2L - 2 samples after the last loud one entered
    // the line, the gain is exactly 1.
    for (int i = 0; i < 176 + 85; ++i)
        g = gc.processSingle (0.1f, 0.5f, d);
    EXPECT_LT (g, 1.0f);
    g = gc.processSingle (0.1f, 0.5f, d);
    EXPECT_EQ (g, 1.0f);
}

namespace
{
using Channels = LookaheadGainComputer::Channels;

struct Stereo
{
    std::vector<float> left, right;
};

// Runs audio through a gain computer prepared for N = 220 in blocks of 64,
// as the processor does: before each block, plan (block) names the channel
// mode and the look-ahead, and a new look-ahead is applied first. Returns
// what leaves the line times the gain; in single mode the right channel is
// not used and comes out silent.
template <typename Plan>
Stereo runPlanned (const Stereo& in, float threshold, Plan plan)
{
    constexpr int blockSize = 64;
    LookaheadGainComputer gc;
    gc.prepare (220, plan (0).second);
    const size_t n = in.left.size();
    Stereo out { std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f) };
    for (size_t start = 0, block = 0; start < n; start += blockSize, ++block)
    {
        const auto [channels, lookahead] = plan ((int) block);
        if (lookahead != gc.getLookahead())
            gc.moveTo (lookahead, channels, false);
        for (size_t i = start; i < std::min (n, start + blockSize); ++i)
        {
            float dL, dR, gL, gR = 0.0f;
            if (channels == Channels::single)
            {
                gL = gc.processSingle (in.left[i], threshold, dL);
                dR = 0.0f;
            }
            else if (channels == Channels::linked)
            {
                gL = gR = gc.processLinked (in.left[i], in.right[i], threshold, dL, dR);
            }
            else
            {
                gc.processUnlinked (in.left[i], in.right[i], threshold, dL, dR, gL, gR);
            }
            out.left[i] = dL * gL;
            out.right[i] = dR * gR;
        }
    }
    return out;
}

std::vector<float> sine (size_t length, float amplitude, double hz)
{
    std::vector<float> x (length);
    for (size_t i = 0; i < length; ++i)
        x[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / 44100.0);
    return x;
}

const Channels allModes[] = { Channels::single, Channels::linked, Channels::unlinked };
const char* nameOf (Channels c) { return c == Channels::single ? "single" : c == Channels::linked ? "linked" : "unlinked"; }
} // namespace

// The line is rebuilt from the pre-delay at every change, so a tone below
// the threshold comes out as the input delayed by N, to the bit, however the
// look-ahead moves: nothing dropped or repeated at a change, nothing brought
// back from the last time the look-ahead was that long.
TEST (LookaheadGainComputer, LookaheadChangesNeitherSpliceNorReplayTheAudio)
{
    // A -12 dBFS tone for one second, then nine seconds of silence.
    const size_t length = 441000;
    Stereo in { sine (length, 0.25f, 1000.0), sine (length, 0.25f, 1500.0) };
    for (size_t i = 44100; i < length; ++i)
        in.left[i] = in.right[i] = 0.0f;

    struct Schedule { const char* name; std::function<int (int)> lookahead; };
    const Schedule schedules[] = {
        { "one change 44 -> 220", [] (int b) { return b < 300 ? 44 : 220; } },
        { "drags 44 -> 220 -> 44, a step every block", [] (int b) {
              const int phase = b % 90;
              return 44 + 4 * (phase < 45 ? phase : 89 - phase); } },
        { "shortened in the tone, lengthened 9 s later", [] (int b) {
              return b >= 300 && b < 300 + 6202 ? 44 : 220; } },
    };
    for (const auto& schedule : schedules)
        for (Channels mode : allModes)
        {
            const auto out = runPlanned (in, 0.5f, [&] (int b) { return std::pair { mode, schedule.lookahead (b) }; });
            for (size_t i = 0; i < length; ++i)
            {
                const float expectedLeft = i >= 220 ? in.left[i - 220] : 0.0f;
                const float expectedRight = i >= 220 && mode != Channels::single ? in.right[i - 220] : 0.0f;
                ASSERT_EQ (out.left[i], expectedLeft) << schedule.name << ", " << nameOf (mode) << ", sample " << i;
                ASSERT_EQ (out.right[i], expectedRight) << schedule.name << ", " << nameOf (mode) << ", sample " << i;
            }
        }
}

// A look-ahead change or a switch of the stereo link under limiting starts
// the new smoothing from a gain that already covers its window, so no peak
// leaves more than the smoothing's own fraction of a dB over the threshold.
TEST (LookaheadGainComputer, ChangesUnderLimitingLetNoPeakThrough)
{
    const float threshold = 0.31622776f;   // -10 dB
    const size_t length = 44100;
    // 0 dBFS spikes on a quiet bed on the left, a 0 dBFS 100 Hz sine on the
    // right: in unlinked mode the two gains differ widely.
    Stereo in { sine (length, 0.05f, 440.0), sine (length, 1.0f, 100.0) };
    for (size_t i = 30; i < length; i += 97)
        in.left[i] = 1.0f;

    struct Plan { const char* name; std::function<std::pair<Channels, int> (Channels, int, juce::Random&)> next; };
    const Plan plans[] = {
        { "a new look-ahead every block", [] (Channels mode, int, juce::Random& r) {
              return std::pair { mode, 44 + 2 * r.nextInt (89) }; } },
        { "the link toggled every 37 blocks", [] (Channels mode, int b, juce::Random&) {
              const bool other = (b / 37) % 2 == 1;
              return std::pair { mode == Channels::single || ! other ? mode
                                     : mode == Channels::linked ? Channels::unlinked : Channels::linked, 44 }; } },
        { "link and look-ahead at random", [] (Channels mode, int, juce::Random& r) {
              const Channels stereo = r.nextBool() ? Channels::linked : Channels::unlinked;
              return std::pair { mode == Channels::single ? mode : stereo, 44 + 2 * r.nextInt (89) }; } },
    };
    const float limit = threshold * std::pow (10.0f, 0.1f / 20.0f);
    for (const auto& plan : plans)
        for (Channels mode : allModes)
            for (bool swapped : { false, true })   // single mode: the spikes, then the sine
            {
                if (swapped && mode != Channels::single)
                    continue;
                const Stereo input = swapped ? Stereo { in.right, in.left } : in;
                juce::Random random (3);
                const auto out = runPlanned (input, threshold, [&] (int b) { return plan.next (mode, b, random); });
                float worst = 0.0f;
                for (size_t i = 0; i < length; ++i)
                    worst = std::max ({ worst, std::abs (out.left[i]), std::abs (out.right[i]) });
                EXPECT_LE (worst, limit) << plan.name << ", " << nameOf (mode) << (swapped ? ", sine" : "")
                                         << ": " << 20.0f * std::log10 (worst / threshold) << " dB over";
                EXPECT_GT (worst, 0.9f * threshold);
            }
}

TEST (LookaheadGainComputer, DelayIsAlwaysTheFullLineWhateverTheLookahead)
{
    for (int l : { 44, 110, 220 })
    {
        LookaheadGainComputer gc;
        gc.prepare (220, l);
        float d;
        int arrival = -1;
        for (int i = 0; i < 600; ++i)
        {
            gc.processSingle (i == 10 ? 0.25f : 0.0f, 1.0f, d);
            if (d != 0.0f && arrival < 0)
                arrival = i;
        }
        EXPECT_EQ (arrival, 10 + 220) << "L = " << l;
    }
}

// The held maximum is the largest magnitude of the last L samples of either
// channel, NaN aside, whatever the material and however often the stereo
// link is switched: checked against a plain search on a random signal with
// falling envelopes, silence, NaN and infinities in it.
TEST (LookaheadGainComputer, HeldMaximumIsTheWindowMaximumThroughLinkSwitches)
{
    const int l = 16;
    LookaheadGainComputer gc;
    gc.prepare (l, l);
    juce::Random random (7);
    std::vector<float> left, right;
    auto nextSample = [&] (int i) {
        const int kind = random.nextInt (40);
        if (kind == 0) return std::nanf ("");
        if (kind == 1) return -INFINITY;
        if ((i / 50) % 3 == 0) return 1.0f - (float) (i % 50) / 50.0f;   // a falling envelope
        if ((i / 50) % 3 == 1) return 0.0f;
        return random.nextFloat() * 2.0f - 1.0f;
    };
    auto plainSearch = [&] (const std::vector<float>& x) {
        float m = 0.0f;
        for (size_t j = x.size() > (size_t) l ? x.size() - (size_t) l : 0; j < x.size(); ++j)
            if (std::abs (x[j]) > m)
                m = std::abs (x[j]);
        return m;
    };
    for (int i = 0; i < 5000; ++i)
    {
        left.push_back (nextSample (i));
        right.push_back (nextSample (i + 17));
        float dL, dR, gL, gR;
        const bool linked = (i / 37) % 2 == 0;
        if (linked)
            gc.processLinked (left.back(), right.back(), 0.5f, dL, dR);
        else
            gc.processUnlinked (left.back(), right.back(), 0.5f, dL, dR, gL, gR);
        const float expected = std::max (plainSearch (left), plainSearch (right));
        ASSERT_EQ (gc.getWindowMax(), expected) << "sample " << i << (linked ? " linked" : " unlinked");
    }
}
