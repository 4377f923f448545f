#include "processor/LookaheadGainComputer.h"

#include <gtest/gtest.h>

#include <cmath>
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

TEST (LookaheadGainComputer, ShorteningUnderReductionKeepsSumsExactAndForgetsPeaksOutsideTheWindow)
{
    // 220 -> 44 under reduction: the smoothing restarts at 1, builds up
    // again to the threshold and, once the loud part ends, returns to
    // exactly 1; a peak held in a slot beyond the new length is forgotten.
    LookaheadGainComputer gc;
    gc.prepare (220, 220);
    float d, g = 1.0f;
    for (int i = 0; i < 150; ++i)
        gc.processSingle (i == 149 ? 1.0f : 0.1f, 0.5f, d);  // the peak lands in slot 149
    gc.changeLookahead (44, true);
    EXPECT_EQ (gc.getCurrentGain(), 1.0f);
    EXPECT_LT (gc.getWindowMax(), 0.2f);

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

TEST (LookaheadGainComputer, LengtheningBringsOldSlotsBackIntoTheWindow)
{
    LookaheadGainComputer gc;
    gc.prepare (100, 100);
    float d;
    for (int i = 0; i < 100; ++i)
        gc.processSingle (i == 80 ? 0.9f : 0.0f, 0.5f, d);
    gc.changeLookahead (20, true);
    EXPECT_EQ (gc.getWindowMax(), 0.0f);
    gc.changeLookahead (100, true);
    EXPECT_EQ (gc.getWindowMax(), 0.9f);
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
