// Requantisation: whole steps, bounded shaped error, the rounding rule, the
// word-length selector and the lock-free random source.
#include "processor/Dither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

TEST (Dither, WordLengthSelector)
{
    struct Case { float value; int q; };
    const Case cases[] = {
        { 10.0f / 99.0f, 1 }, { 0.0f, 0 },
        { 1.0f / 9.9f, 1 }, { 2.0f / 9.9f, 2 }, { 3.0f / 9.9f, 3 },
        { 4.0f / 9.9f, 4 }, { 5.0f / 9.9f, 5 }, { 6.0f / 9.9f, 6 },
        { 1.0f, 10 }, { 1e9f, 10 }, { INFINITY, 10 }, { -0.5f, 0 }, { -INFINITY, 0 }, { std::nanf (""), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Dither::wordLengthSelector (c.value), c.q) << c.value;
}

TEST (Dither, OutputLandsOnWholeStepsAndStaysNearTheInput)
{
    for (int q = 2; q <= 6; ++q)
    {
        Dither dither;
        const double steps = std::ldexp (1.0, 2 * q + 11);
        for (int i = 0; i < 20000; ++i)
        {
            const float y = 0.7f * (float) std::sin (0.01 * i);
            const float out = dither.process (y, dither.ditherLeft, q);
            const double inSteps = (double) out * steps;
            ASSERT_EQ (inSteps, std::round (inSteps)) << "q " << q << " sample " << i;
            ASSERT_LE (std::abs ((double) out - y) * steps, 4.0) << "q " << q << " sample " << i;
        }
    }
}

// The requantisation written out step by step, as plainly as it can be: the
// processor's version works out the steps once per block and multiplies by
// the (power-of-two) step instead of dividing, which must not change a bit.
namespace
{
float plainRequantise (float y, DitherState& st, int q, int draw)
{
    const auto s = (float) std::ldexp (1.0, 2 * q + 11);
    const float a = 1.0f / s;
    st.randPrevious = st.randCurrent;
    st.randCurrent = draw;
    const float shaped = y + ((st.error1 + st.error1) - st.error2) * 0.5f;
    const float v = (float) (int32_t) (st.randCurrent - st.randPrevious) * (a * 0x1p-31f) + (a * 0.5f + shaped);
    const float scaled = v * s;
    long long k;
    if (std::isnan (scaled))
        k = 0;
    else if (scaled >= 2147483648.0f)
        k = 2147483647;
    else if (scaled < -2147483648.0f)
        k = -2147483648LL;
    else
        k = std::max (-2147483648LL, (long long) std::trunc (scaled) - (v < 0.0f ? 1 : 0));
    const auto out = (float) (int32_t) k;
    st.error2 = st.error1;
    st.error1 = shaped - a * out;
    return out / s;
}
} // namespace

TEST (Dither, MatchesThePlainArithmeticToTheBit)
{
    std::srand (7);
    for (int q = 2; q <= 10; ++q)
    {
        Dither dither, draws;
        DitherState reference;
        const Dither::Steps steps (q);
        for (int i = 0; i < 20000; ++i)
        {
            // Quiet, loud, whole steps and far out of range, both signs.
            const float unit = (float) std::rand() / (float) RAND_MAX - 0.5f;
            const float scales[] = { 1e-6f, 1.0f, 3.0f, 1e5f };
            float y = unit * scales[i % 4];
            if (i % 7 == 0)
                y = std::round (y * steps.stepsPerUnit) * steps.step;
            const float expected = plainRequantise (y, reference, q, draws.nextRandom());
            const float out = dither.process (y, dither.ditherLeft, steps);
            ASSERT_EQ (out, expected) << "q " << q << " sample " << i;
            ASSERT_EQ (dither.ditherLeft.error1, reference.error1) << "q " << q << " sample " << i;
        }
    }
}

TEST (Dither, SilenceFromAFreshStateStaysWithinThreeSteps)
{
    Dither dither;
    const float step = 1.0f / 32768.0f;
    const float first = dither.process (0.0f, dither.ditherLeft, 2);
    EXPECT_TRUE (first == -step || first == 0.0f || first == step) << first;
    for (int i = 0; i < 100000; ++i)
    {
        const float out = dither.process (0.0f, dither.ditherLeft, 2);
        ASSERT_LE (std::abs (out), 3.0f * step) << i;
        ASSERT_LT (std::abs (dither.ditherLeft.error1), 1.5f * step) << i;
    }
}

TEST (Dither, NegativeWholeStepsRoundToThemselves)
{
    // With zero errors and two equal draws there is no dither: -3 steps plus
    // half a step truncates to -2, and the extra step down gives -3.
    Dither peek;
    const int nextDraw = peek.nextRandom();
    Dither dither;
    dither.ditherLeft.randCurrent = nextDraw;
    const float step = 1.0f / 32768.0f;
    EXPECT_EQ (dither.process (-3.0f * step, dither.ditherLeft, 2), -3.0f * step);
}

TEST (Dither, SamplesBeyondTheIntegerRangeSaturate)
{
    Dither dither;
    const float largest = 2147483647.0f / 8388608.0f;   // 2^31 - 1 steps of 24 bits
    EXPECT_EQ (dither.process (1e6f, dither.ditherLeft, 6), largest);
    EXPECT_EQ (dither.process (-1e6f, dither.ditherRight, 6), -256.0f);
    // The huge error fed back is finite; a non-finite one is dropped at the
    // block's end.
    dither.process (INFINITY, dither.ditherLeft, 6);
    dither.recoverIfNonFinite();
    EXPECT_TRUE (std::isfinite (dither.ditherLeft.error1) && std::isfinite (dither.ditherLeft.error2));
}

TEST (Dither, RandomSourceIsTheUnseededCLibrarySequence)
{
    Dither dither;
    std::srand (1);   // the sequence of a never-seeded rand()
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (dither.nextRandom(), std::rand()) << i;
}
