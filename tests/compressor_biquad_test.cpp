/*
 * Checks compressor::BiquadSection, a two-pole two-zero filter. Its design and setUnity calls fill
 * the double coefficients b0, b1, b2, a1 and a2, and process runs one float sample through them
 * using the history x1, x2, y1 and y2. The tests pin exact coefficients and show that redesigning
 * leaves the history in place. They also measure pass-through, DC and centre-frequency responses
 * on seeded noise or steady input. The last test runs compressor::BiquadPair, built from two
 * sections, against the same sections run one by one, and reads the lane histories back through
 * storeState.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "compressor/BiquadSection.h"

using compressor::BiquadSection;

namespace
{
    std::vector<float> testSignal (int length)
    {
        // The fixed seed gives every run and every test the same noise, uniform over [-1, 1).
        juce::Random random (1234);
        std::vector<float> signal ((size_t) length);

        for (auto& x : signal)
            x = random.nextFloat() * 2.0f - 1.0f;

        return signal;
    }

    // Only the last output is returned, so with enough samples it reads the section's steady
    // response to a constant input.
    float settleOnConstant (BiquadSection& section, float input, int samples)
    {
        float y = 0.0f;

        for (int i = 0; i < samples; ++i)
            y = section.process (input);

        return y;
    }
}

TEST (BiquadSection, LowPassAt707HzMatchesTheCookbookCoefficients)
{
    BiquadSection s;
    s.design (BiquadSection::lowPass, 707.1068115234375, 44100.0, 0.5);

    // b1 is twice b0 and b2, and the DC gain (b0 + b1 + b2) / (1 + a1 + a2) has both sums near
    // 0.0092144, so it comes to 1 as a low-pass must. The numerator values are far smaller, hence
    // the tighter tolerance.
    EXPECT_NEAR (s.b0, 0.002303591570895762, 1e-17);
    EXPECT_NEAR (s.b1, 0.004607183141791524, 1e-17);
    EXPECT_NEAR (s.b2, 0.002303591570895762, 1e-17);
    EXPECT_NEAR (s.a1, -1.808017018633599, 1e-15);
    EXPECT_NEAR (s.a2, 0.8172313849171821, 1e-15);
}

TEST (BiquadSection, UnitySettingIsAPeakingFilterAtZeroDecibels)
{
    BiquadSection s;
    s.setUnity (44100.0);

    // With b0 at 1 and b1, b2 equal to a1, a2, the numerator matches the denominator term by term,
    // so the response is 1 at every frequency.
    EXPECT_EQ (s.b0, 1.0);
    EXPECT_NEAR (s.b1, -1.9717059111387947, 1e-15);
    EXPECT_EQ (s.b1, s.a1);
    EXPECT_NEAR (s.b2, 0.9719060500049159, 1e-15);
    EXPECT_EQ (s.b2, s.a2);
}

TEST (BiquadSection, DesignAndUnityKeepTheSignalHistory)
{
    BiquadSection s;
    s.design (BiquadSection::lowPass, 1000.0, 48000.0, 0.7);
    s.process (0.5f);
    s.process (-0.25f);
    // The copy holds a history left by non-zero inputs, so any reset by design or setUnity would
    // show in the comparisons below.
    const auto before = s;

    s.design (BiquadSection::highPass, 300.0, 48000.0, 2.0);
    EXPECT_EQ (s.x1, before.x1);
    EXPECT_EQ (s.x2, before.x2);
    EXPECT_EQ (s.y1, before.y1);
    EXPECT_EQ (s.y2, before.y2);

    s.setUnity (48000.0);
    EXPECT_EQ (s.y1, before.y1);
    EXPECT_EQ (s.x1, before.x1);
}

// The filter-off setting, the 0 dB EQ rows and any type beyond the table
// must all leave the key signal as it is.
TEST (BiquadSection, UnityResponsesPassTheInputThrough)
{
    // A sentinel outside the types in the other rows; it sends a case to setUnity.
    constexpr int unitySetting = -1000; // setUnity instead of a design
    struct Case { int type; double frequency, sampleRate, q; };
    const Case cases[] = {
        { unitySetting,                 707.0,   44100.0, 0.5 },
        { unitySetting,                 707.0,   8000.0,  0.5 },
        { BiquadSection::peakingUnity,  120.0,   44100.0, 0.3 },
        { BiquadSection::peakingUnity,  9000.0,  96000.0, 6.5 },
        { BiquadSection::lowShelfUnity, 50.0,    44100.0, 0.1 },
        { BiquadSection::highShelfUnity, 15000.0, 48000.0, 2.0 },
        { 9,                            1000.0,  44100.0, 1.0 },
        { -1,                           1000.0,  44100.0, 1.0 },
        { 1000,                         1000.0,  44100.0, 1.0 },
    };

    const auto input = testSignal (4096);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " at " << c.frequency << " Hz");
        BiquadSection s;

        if (c.type == unitySetting)
            s.setUnity (c.sampleRate);
        else
            s.design (c.type, c.frequency, c.sampleRate, c.q);

        float worst = 0.0f;

        for (auto x : input)
            worst = std::max (worst, std::abs (s.process (x) - x));

        // A bound of 1e-6 on the worst of 4096 samples allows rounding but no real filtering.
        EXPECT_LT (worst, 1.0e-6f);
    }
}

TEST (BiquadSection, DcResponseOfThePassFilters)
{
    struct Case { int type; float expected; };
    const Case cases[] = {
        { BiquadSection::lowPass,  1.0f },
        { BiquadSection::highPass, 0.0f },
        { BiquadSection::bandPass, 0.0f },
        { BiquadSection::notch,    1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        BiquadSection s;
        s.design (c.type, 1000.0, 44100.0, 0.7);
        // 20000 samples of 1.0 let the 1 kHz, q 0.7 sections settle, so the last output is the DC
        // gain: 1 for low-pass and notch, 0 for high-pass and band-pass.
        EXPECT_NEAR (settleOnConstant (s, 1.0f, 20000), c.expected, 1.0e-5f);
    }
}

// At the centre frequency the band-pass rows differ only in their gain: 0 dB
// for one, q for the other.
TEST (BiquadSection, BandPassPeakGains)
{
    const double fs = 48000.0, f = 1000.0, q = 4.0;

    for (auto [type, expected] : { std::pair { (int) BiquadSection::bandPass, 1.0 },
                                   std::pair { (int) BiquadSection::bandPassPeakGainQ, q } })
    {
        BiquadSection s;
        s.design (type, f, fs, q);
        float peak = 0.0f;

        // One second of the sine; the peak is taken only from the second half, after the start-up
        // transient has died away.
        for (int i = 0; i < 48000; ++i)
        {
            const auto y = s.process ((float) std::sin (2.0 * juce::MathConstants<double>::pi * f * i / fs));

            if (i > 24000)
                peak = std::max (peak, std::abs (y));
        }

        // A relative tolerance of 0.1 per cent: 0.004 for the q-gain row (q is 4) and 0.001 for
        // the unity row.
        EXPECT_NEAR (peak, expected, expected * 1.0e-3) << "type " << type;
    }
}

TEST (BiquadSection, ClearedSectionIsSilentUntilDesignedAgain)
{
    BiquadSection s;
    s.design (BiquadSection::allPass, 2000.0, 44100.0, 1.0);
    settleOnConstant (s, 0.8f, 100);

    s.clear();

    // With every coefficient at zero the output is 0 whatever the input or history, even for 1e6.
    for (float x : { 1.0f, -3.0f, 1.0e6f })
        EXPECT_EQ (s.process (x), 0.0f);

    EXPECT_EQ (s.b0, 0.0);
    EXPECT_EQ (s.a2, 0.0);

    s.setUnity (44100.0);
    // setUnity leaves the history as it finds it, so resetState zeroes it before the check that
    // 0.5 in gives 0.5 out.
    s.resetState();
    EXPECT_NEAR (s.process (0.5f), 0.5f, 1.0e-7f);
}

TEST (BiquadSection, PairRunsBothSectionsToTheBit)
{
    // Each lane has its own coefficients and history; a run of the pair must
    // leave outputs and states exactly as two sections run one by one.
    BiquadSection first, second;
    first.design (BiquadSection::lowPass, 707.0, 44100.0, 0.7);
    second.design (BiquadSection::bandPass, 3000.0, 44100.0, 2.5);
    // Different short runs give the two sections distinct, non-zero histories before the pair
    // takes them over.
    settleOnConstant (first, 0.25f, 3);
    settleOnConstant (second, -0.5f, 5);

    BiquadSection pairFirst = first, pairSecond = second;
    compressor::BiquadPair pair (pairFirst, pairSecond);
    const auto left = testSignal (2000);
    auto right = left;
    // The right lane gets the reversed noise, so the two lanes never see the same input.
    std::reverse (right.begin(), right.end());

    for (size_t i = 0; i < left.size(); ++i)
    {
        float out0, out1;
        pair.process (left[i], right[i], out0, out1);
        // ASSERT_EQ demands identical bits and stops at the first mismatch, reporting the sample
        // index.
        ASSERT_EQ (out0, first.process (left[i])) << i;
        ASSERT_EQ (out1, second.process (right[i])) << i;
    }

    // storeState writes the pair's lane histories back into the two sections so they can be
    // compared field by field.
    pair.storeState (pairFirst, pairSecond);
    for (const auto* s : { &pairFirst, &pairSecond })
    {
        const auto& expected = s == &pairFirst ? first : second;
        EXPECT_EQ (s->x1, expected.x1);
        EXPECT_EQ (s->x2, expected.x2);
        EXPECT_EQ (s->y1, expected.y1);
        EXPECT_EQ (s->y2, expected.y2);
    }
}
