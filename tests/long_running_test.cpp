// Hours of use and hostile parameter values: nothing drifts, nothing sticks.
#include "processor/LimiterFilter.h"
#include "processor/LookaheadGainComputer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
const juce::String minusInfinity = juce::String::fromUTF8 ("-\xe2\x88\x9e");

// Ten seconds of music-like stereo material peaking near full scale: kick,
// bass and a chord, with the channels a little apart.
juce::AudioBuffer<float> musicLoop (double rate)
{
    const int length = (int) (rate * 10.0);
    juce::AudioBuffer<float> loop (2, length);
    const double twoPi = juce::MathConstants<double>::twoPi;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double beat = std::fmod (t, 0.5);
        const double kick = std::exp (-beat * 18.0) * std::sin (twoPi * (50.0 + 80.0 * std::exp (-beat * 40.0)) * beat);
        const double bass = 0.25 * std::sin (twoPi * 55.0 * t) * (0.6 + 0.4 * std::sin (twoPi * 0.5 * t));
        const double chord = 0.08 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 329.6 * t));
        loop.setSample (0, i, (float) (0.75 * kick + bass + chord));
        loop.setSample (1, i, (float) (0.7 * kick + 0.9 * bass + 1.1 * chord));
    }
    return loop;
}

double soakHours()
{
    if (const char* env = std::getenv ("VELTRANE_SOAK_HOURS"))
        return std::atof (env);
    return 1.0;
}
} // namespace

// Heavy limiting for a long time, then digital silence: the gain comes back
// to exactly 1, the RMS read-outs to "-∞", and the peaks stay where they were.
TEST (LongRunning, HoursOfLimitingLeaveNoResidue)
{
    const double rate = 44100.0;
    const int block = 512;
    LimiterFilter p;
    p.prepareToPlay (rate, block);
    // Auto-gain off, so the threshold leaves the output gain at unity.
    p.setParameter (LimiterFilter::autoGainIndex, 0.0f);
    p.setParameter (LimiterFilter::thresholdIndex, 0.8f);   // -16 dB
    p.setParameter (LimiterFilter::lookaheadIndex, 1.0f);   // the drift-prone setting
    const float ceilingOfOutput = std::pow (10.0f, -0.8f);  // unity output gain

    const auto loop = musicLoop (rate);
    const int loopLength = loop.getNumSamples();
    const auto totalLoud = (long long) (soakHours() * 3600.0 * rate);
    const auto minute = (long long) (60.0 * rate);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    float firstMinutePeak = 0.0f, lastMinutePeak = 0.0f;
    float minMeter = 0.0f, deepestGain = 1.0f;
    int loopPos = 0;
    for (long long done = 0; done < totalLoud; done += block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, loop.getSample (c, (loopPos + i) % loopLength));
        loopPos = (loopPos + block) % loopLength;
        p.processBlock (buffer, midi);

        const float peak = std::max (buffer.getMagnitude (0, 0, block), buffer.getMagnitude (1, 0, block));
        if (done >= 2 * block && done < minute)
            firstMinutePeak = std::max (firstMinutePeak, peak);
        if (done >= totalLoud - minute)
        {
            lastMinutePeak = std::max (lastMinutePeak, peak);
            deepestGain = std::min (deepestGain, p.getGainComputer().getCurrentGain());
        }
        for (int index : { 4, 5, 6, 9, 10 })
            minMeter = std::min (minMeter, p.getParameter (index));
    }

    EXPECT_LT (deepestGain, 0.5f) << "the material must be heavily limited";
    EXPECT_LE (lastMinutePeak, firstMinutePeak * (1.0f + 1e-6f));
    EXPECT_LT (firstMinutePeak, ceilingOfOutput * 1.01f);

    // N samples to flush the line, 2L - 2 for the window and the smoothing,
    // then a second of silence for the RMS ring.
    buffer.clear();
    const int flush = p.getMaxLookaheadSamples() + 2 * p.getLookaheadSamples();
    int silent = 0;
    bool gainWasOne = false;
    while (silent < flush + (int) rate + block)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        silent += block;
        if (silent >= flush && ! gainWasOne)
        {
            EXPECT_EQ (p.getGainComputer().getCurrentGain(), 1.0f);
            gainWasOne = true;
        }
        for (int index : { 4, 5, 6, 9, 10 })
            minMeter = std::min (minMeter, p.getParameter (index));
    }
    EXPECT_EQ (p.getGainComputer().getCurrentGain(), 1.0f);
    EXPECT_EQ (p.getParameterText (9), "RMS L: " + minusInfinity + " dB");
    EXPECT_EQ (p.getParameterText (10), "RMS R: " + minusInfinity + " dB");
    EXPECT_EQ (p.getParameter (9), 0.0f);
    EXPECT_GE (minMeter, 0.0f);

    // Quiet audio after the loud passage passes bit for bit (delayed by N).
    buffer.clear();
    for (int i = 0; i < block; ++i)
        buffer.setSample (0, i, 0.01f * (float) (i % 7));
    juce::AudioBuffer<float> before (buffer);
    p.processBlock (buffer, midi);
    const int n = p.getMaxLookaheadSamples();
    for (int i = n; i < block; ++i)
        ASSERT_EQ (buffer.getSample (0, i), before.getSample (0, i - n));
}

// Short-term results stay within float rounding of the plain arithmetic. The
// float running sums themselves wander by a few 1e-5 over seconds (that is
// the drift the double sums remove), so the gain is held against the exact
// moving averages of the same float gains, and against the float running
// sums only over the first few milliseconds.
TEST (LongRunning, ShortTermGainMatchesFloatRunningSums)
{
    const int l = 220, m = l / 2;
    LookaheadGainComputer gc;
    gc.prepare (l, l);

    std::vector<float> line ((size_t) l, 0.0f), s1 ((size_t) m, 1.0f), s2 ((size_t) m, 1.0f);
    std::vector<double> exact1 ((size_t) m, 1.0), exact2 ((size_t) m, 1.0);
    float sum1 = (float) m, sum2 = (float) m, held = 0.0f;
    int writePos = 0, heldPos = 0, pos = 0;

    const auto loop = musicLoop (44100.0);
    double worstExact = 0.0, worstFloatEarly = 0.0, worstFloatLate = 0.0;
    for (int i = 0; i < 44100 * 5; ++i)
    {
        const float x = loop.getSample (0, i);
        line[(size_t) writePos] = x;
        if (writePos == heldPos)
        {
            held = 0.0f;
            heldPos = 0;
            for (int j = 0; j < l; ++j)
                if (std::abs (line[(size_t) j]) > held)
                {
                    held = std::abs (line[(size_t) j]);
                    heldPos = j;
                }
        }
        if (std::abs (x) > held)
        {
            held = std::abs (x);
            heldPos = writePos;
        }
        writePos = (writePos + 1) % l;
        const float g = 0.2f > held ? 1.0f : 0.2f / held;

        // The float running sums, as the arithmetic reads on paper.
        sum1 = (g - s1[(size_t) pos]) + sum1;
        s1[(size_t) pos] = g;
        const float a = sum1 / (float) m;
        sum2 = (a - s2[(size_t) pos]) + sum2;
        s2[(size_t) pos] = a;
        const float floatRunning = sum2 / (float) m;

        // The same two moving averages summed afresh in double every sample.
        exact1[(size_t) pos] = g;
        double first = 0.0;
        for (double v : exact1)
            first += v;
        exact2[(size_t) pos] = first / m;
        double second = 0.0;
        for (double v : exact2)
            second += v;
        const double exact = second / m;
        pos = (pos + 1) % m;

        float d;
        const float ours = gc.processSingle (x, 0.2f, d);
        worstExact = std::max (worstExact, std::abs ((double) ours - exact) / exact);
        auto& worstFloat = i < 441 ? worstFloatEarly : worstFloatLate;
        worstFloat = std::max (worstFloat, std::abs ((double) ours - floatRunning) / floatRunning);
    }
    RecordProperty ("relative_difference_to_exact", juce::String (worstExact).toStdString());
    RecordProperty ("relative_difference_to_float_sums_first_10ms", juce::String (worstFloatEarly).toStdString());
    RecordProperty ("relative_difference_to_float_sums_5s", juce::String (worstFloatLate).toStdString());
    EXPECT_LT (worstExact, 1e-6);
    EXPECT_LT (worstFloatEarly, 1e-5);
    std::printf ("relative difference: %.3g to exact sums, %.3g to float sums (first 10 ms), %.3g (5 s)\n",
                 worstExact, worstFloatEarly, worstFloatLate);
}

// No parameter value, finite or not, leaves the output NaN for good: after
// normal values return, the audio is finite within one block plus N.
TEST (LongRunning, ExtremeParameterValuesNeverPoisonTheAudio)
{
    const float extremes[] = { 1e30f, -1e30f, 1e-30f, -1e-30f, INFINITY, -INFINITY, 45.2f, 1e6f, -7.0f };
    const int block = 256;
    const auto loop = musicLoop (48000.0);
    for (int index = 0; index < LimiterFilter::numParameters; ++index)
    {
        for (float extreme : extremes)
        {
            LimiterFilter p;
            p.prepareToPlay (48000.0, block);
            const float normal = p.getParameterDefaultValue (index);
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            int pos = 0;
            auto next = [&] {
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, loop, c, pos, block);
                pos += block;
                p.processBlock (buffer, midi);
            };
            next();
            p.setParameter (index, extreme);
            next();
            next();
            p.setParameter (index, normal);
            const int settle = block + p.getLatencySamples();
            int processed = 0;
            for (int b = 0; b < 12; ++b)
            {
                next();
                for (int i = 0; i < block; ++i, ++processed)
                    if (processed >= settle)
                    {
                        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)) && std::isfinite (buffer.getSample (1, i)))
                            << "parameter " << index << " = " << extreme << ", sample " << processed;
                    }
            }
            for (int meter : { 4, 5, 6, 9, 10 })
                EXPECT_TRUE (std::isfinite (p.getParameter (meter))) << index << " = " << extreme;
        }
    }
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
