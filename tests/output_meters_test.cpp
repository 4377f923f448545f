// What the meters publish: RMS read-outs, the gain meter's fall and climb,
// the peak's decay, and recovery from non-finite output.
#include "processor/OutputMeters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int rate = 44100;
constexpr float inverseRate = 1.0f / (float) rate;
const juce::String minusInfinity = juce::String::fromUTF8 ("-\xe2\x88\x9e");

struct Meters
{
    Meters() { m.prepare (rate, inverseRate); }

    // Blocks of 512 of a stereo signal given per sample.
    template <typename Signal>
    void runStereo (int samples, Signal signal, float reduction = 0.0f, float compressorGain = 1.0f)
    {
        for (int done = 0; done < samples;)
        {
            const int n = std::min (512, samples - done);
            m.beginBlock (false);
            for (int i = 0; i < n; ++i, ++done)
            {
                const auto [l, r] = signal (done);
                m.addStereo (reduction, l, r);
            }
            m.endBlock (n, compressorGain);
        }
    }

    juce::String text (bool left) const
    {
        return OutputMeters::rmsText (left, left ? m.getSquareSumLeft() : m.getSquareSumRight(), inverseRate);
    }

    OutputMeters m;
};

std::pair<float, float> fullScaleSineLeft (int i)
{
    return { (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate), 0.0f };
}
} // namespace

TEST (OutputMeters, RmsReadOutsOfASecondOfSignalAndOfSilence)
{
    Meters meters;
    EXPECT_EQ (meters.text (true), "RMS L: " + minusInfinity + " dB");

    meters.runStereo (2 * rate, fullScaleSineLeft);
    EXPECT_EQ (meters.text (true), "RMS L: -3.0 dB");
    EXPECT_EQ (meters.text (false), "RMS R: " + minusInfinity + " dB");
    EXPECT_EQ (meters.m.getRmsLeft(), meters.m.getSquareSumLeft());

    // One second of digital silence empties the ring exactly.
    meters.runStereo (rate, [] (int) { return std::pair (0.0f, 0.0f); });
    EXPECT_EQ (meters.m.getSquareSumLeft(), 0.0f);
    EXPECT_EQ (meters.text (true), "RMS L: " + minusInfinity + " dB");
}

TEST (OutputMeters, SingleChannelRightReadsTheLeft)
{
    Meters meters;
    for (int b = 0; b < 10; ++b)
    {
        meters.m.beginBlock (true);
        for (int i = 0; i < 512; ++i)
            meters.m.addSingle (0.0f, 0.5f);
        meters.m.endBlock (512, 1.0f);
    }
    EXPECT_GT (meters.m.getRmsLeft(), 0.0f);
    EXPECT_EQ (meters.m.getRmsRight(), meters.m.getRmsLeft());
    EXPECT_EQ (meters.text (false), "RMS R: -15.4 dB");   // 5120 samples of 0.5 in the last second
    EXPECT_EQ (meters.text (true), "RMS L: -15.4 dB");
}

TEST (OutputMeters, GainMeterFallsAtOnceAndClimbsWithAOneSecondTimeConstant)
{
    Meters meters;
    auto silence = [] (int) { return std::pair (0.0f, 0.0f); };

    // The pre-stage's meter at 0.5 and no limiting: at most 0.5 at the end
    // of that very block.
    meters.runStereo (512, silence, 0.0f, 0.5f);
    EXPECT_LE (meters.m.getGrValue(), 0.5f);

    // Then one second without reduction: 1 - 0.5/e.
    meters.runStereo (rate, silence);
    EXPECT_NEAR (meters.m.getGrValue(), 1.0f - 0.5f / std::exp (1.0f), 1e-3f);

    // The limiter's own reduction combines with the pre-stage's.
    meters.runStereo (512, silence, 0.25f, 0.8f);
    EXPECT_NEAR (meters.m.getGrValue(), 0.75f * 0.8f, 1e-4f);
}

TEST (OutputMeters, PeakFallsAboutNineDecibelsPerSecond)
{
    Meters meters;
    meters.runStereo (rate + 1, [] (int i) { return std::pair (i == 0 ? -1.0f : 0.0f, 0.0f); });
    const float db = 20.0f * std::log10 (meters.m.getPeakValue());
    EXPECT_NEAR (db, -8.69f, 0.02f);
}

// NaN and infinite output may show for a while but never stick: once the
// output is finite again the meters are finite within a second, and after a
// second of silence the read-outs are exact again.
TEST (OutputMeters, NonFiniteOutputNeverSticks)
{
    for (float bad : { std::nanf (""), INFINITY, -INFINITY, 3.0e38f })
    {
        Meters meters;
        meters.runStereo (100, [bad] (int) { return std::pair (bad, bad); }, 0.5f);
        meters.runStereo (rate + 512, [] (int) { return std::pair (0.0f, 0.0f); });
        for (float v : { meters.m.getRmsValue(), meters.m.getPeakValue(), meters.m.getGrValue(),
                         meters.m.getRmsLeft(), meters.m.getRmsRight() })
        {
            EXPECT_TRUE (std::isfinite (v)) << bad;
            EXPECT_GE (v, 0.0f) << bad;
        }
        EXPECT_EQ (meters.text (true), "RMS L: " + minusInfinity + " dB") << bad;
        EXPECT_EQ (meters.text (false), "RMS R: " + minusInfinity + " dB") << bad;
    }
}

// The processor meters a stretch of stereo output at a time; it must read
// exactly as the same samples metered one by one, across wraps of the rings,
// runs of silence and non-finite samples.
TEST (OutputMeters, StereoRunsMeterExactlyAsSingleSamples)
{
    constexpr int smallRate = 700;   // the rings wrap every 700 samples
    OutputMeters one, run;
    one.prepare (smallRate, 1.0f / (float) smallRate);
    run.prepare (smallRate, 1.0f / (float) smallRate);

    std::vector<float> left, right, reduction;
    for (int i = 0; i < 5000; ++i)
    {
        const bool silent = (i / 900) % 3 == 1;   // longer than a ring: reads zero
        float l = silent ? 0.0f : (float) std::sin (i * 0.05) * (1.0f + (float) (i % 7));
        float r = silent ? 0.0f : (float) std::cos (i * 0.031) * 0.3f;
        if (i == 2222) l = std::nanf ("");
        if (i == 3001) r = INFINITY;
        left.push_back (l);
        right.push_back (r);
        reduction.push_back ((float) (i % 97) / 97.0f * (i % 1000 < 500 ? 1.0f : 0.0f));
    }

    int start = 0;
    for (const int n : { 0, 1, 255, 256, 257, 699, 700, 701, 1, 130, 1000 })
    {
        one.beginBlock (false);
        for (int i = start; i < start + n; ++i)
            one.addStereo (reduction[(size_t) i], left[(size_t) i], right[(size_t) i]);
        one.endBlock (n, 0.9f);

        run.beginBlock (false);
        run.addStereoRun (reduction.data() + start, left.data() + start, right.data() + start, n);
        run.endBlock (n, 0.9f);

        start += n;
        SCOPED_TRACE (start);
        EXPECT_EQ (run.getGrHold(), one.getGrHold());
        EXPECT_EQ (run.getPeakValue(), one.getPeakValue());
        EXPECT_EQ (run.getGrValue(), one.getGrValue());
        EXPECT_EQ (run.getRmsValue(), one.getRmsValue());
        EXPECT_EQ (run.getSquareSumLeft(), one.getSquareSumLeft());
        EXPECT_EQ (run.getSquareSumRight(), one.getSquareSumRight());
    }
}
