// The limiter's output against the gain computer's arithmetic written out
// plainly, one sample and one operation at a time: a window searched in
// full, the target gain in float, each moving average as a double sum
// updated with (new - old) + sum, divided by M in double and rounded to
// float, the sums re-added from their entries each time the stages wrap.
// The processor reaches the same numbers by other routes (a held maximum,
// per-block passes, specialised loops); any route that rounds differently
// shows here as a flipped last bit of a gain, and with dither on as a
// different step.
#include "processor/LimiterFilter.h"
#include "processor/Dither.h"
#include "compressor/CompressorFilter.h"

#include "tests/support/LimiterRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
using limiterrun::Audio;
using limiterrun::render;

struct PlainStage
{
    std::vector<double> values;
    double sum;

    explicit PlainStage (int m) : values ((size_t) m, 1.0), sum ((double) m) {}

    float push (float v, int pos, int m)
    {
        sum = ((double) v - values[(size_t) pos]) + sum;
        values[(size_t) pos] = (double) v;
        return (float) (sum / (double) m);
    }

    void resum()
    {
        double s = 0.0;
        for (double v : values)
            s += v;
        sum = s;
    }
};

// The whole limiter (pre-stage off) as plain arithmetic: n = the latency,
// l = the look-ahead, both even.
struct PlainLimiter
{
    enum class Mode { mono, linked, unlinked };

    PlainLimiter (int latency, int lookahead, Mode layout, float thresholdLinear, float outputGain, int wordLength)
        : n (latency), l (lookahead), m (lookahead / 2), mode (layout), threshold (thresholdLinear),
          outGain (outputGain), ditherQ (wordLength), s1 (m), s2 (m), s3 (m), s4 (m)
    {
    }

    // The processor holds finite samples beyond its bound at the bound
    // before anything else.
    static float bounded (float x)
    {
        const float a = std::abs (x);
        return a > LimiterFilter::absurdSampleBound && a <= std::numeric_limits<float>::max()
                   ? std::copysign (LimiterFilter::absurdSampleBound, x)
                   : x;
    }

    // The largest magnitude among the l newest samples that have reached
    // the look-ahead line at time t (the line is fed n - l samples late).
    float windowMax (const std::vector<float>& x, long t) const
    {
        float largest = 0.0f;
        for (long k = t - (n - l) - (l - 1); k <= t - (n - l); ++k)
            if (k >= 0 && std::abs (x[(size_t) k]) > largest)
                largest = std::abs (x[(size_t) k]);
        return largest;
    }

    float target (float peak) const { return threshold >= peak ? 1.0f : threshold / peak; }

    Audio run (const Audio& input, int blockSize)
    {
        // The processor flushes subnormals to zero, and so does this.
        const juce::ScopedNoDenormals noDenormals;
        Audio x (input);
        for (auto& channel : x)
            for (auto& v : channel)
                v = bounded (v);
        const long length = (long) x[0].size();
        Audio out (x.size(), std::vector<float> ((size_t) length));
        Dither dither;
        const Dither::Steps steps (std::max (2, ditherQ));
        int pos = 0;
        for (long t = 0; t < length; ++t)
        {
            float gL, gR;
            if (mode == Mode::unlinked)
            {
                const float aL = s1.push (target (windowMax (x[0], t)), pos, m);
                const float aR = s3.push (target (windowMax (x[1], t)), pos, m);
                gL = s2.push (aL, pos, m);
                gR = s4.push (aR, pos, m);
            }
            else
            {
                float peak = windowMax (x[0], t);
                if (mode == Mode::linked)
                    peak = std::max (peak, windowMax (x[1], t));
                gL = gR = s2.push (s1.push (target (peak), pos, m), pos, m);
            }
            if (++pos == m)
            {
                pos = 0;
                for (auto* s : { &s1, &s2, &s3, &s4 })
                    s->resum();
            }
            for (size_t c = 0; c < x.size(); ++c)
            {
                const float delayed = t >= n ? x[c][(size_t) (t - n)] : 0.0f;
                float y = (delayed * outGain) * (c == 0 ? gL : gR);
                if (ditherQ >= 2)
                    y = dither.process (y, c == 0 ? dither.ditherLeft : dither.ditherRight, steps);
                out[c][(size_t) t] = y;
            }
            if ((t + 1) % blockSize == 0 || t + 1 == length)
                dither.recoverIfNonFinite();
        }
        return out;
    }

    int n, l, m;
    Mode mode;
    float threshold, outGain;
    int ditherQ;
    PlainStage s1, s2, s3, s4;
};

// Music-like material: a few partials under a moving envelope with
// transients, different in each channel, peaking well over the threshold.
Audio material (int length, bool hostile)
{
    Audio x (2, std::vector<float> ((size_t) length));
    juce::Random random (21);
    for (int i = 0; i < length; ++i)
    {
        const double t = (double) i / 44100.0;
        const double envelope = 0.55 + 0.45 * std::sin (2.0 * M_PI * 0.7 * t);
        const double hit = std::exp (-30.0 * std::fmod (t, 0.23));
        const double l = envelope * (0.5 * std::sin (2.0 * M_PI * 110.0 * t) + 0.3 * std::sin (2.0 * M_PI * 331.0 * t))
                         + hit * (random.nextDouble() - 0.5) * 1.6;
        const double r = envelope * (0.6 * std::sin (2.0 * M_PI * 82.0 * t + 1.0) + 0.2 * std::sin (2.0 * M_PI * 1234.0 * t))
                         + std::exp (-25.0 * std::fmod (t + 0.1, 0.31)) * (random.nextDouble() - 0.5) * 1.2;
        x[0][(size_t) i] = (float) l;
        x[1][(size_t) i] = (float) r;
    }
    if (hostile)
    {
        const float bad[] = { std::nanf (""), INFINITY, -INFINITY, 1e30f, -3e38f, 5000.0f, 1e-40f };
        for (int k = 0; k < 60; ++k)
        {
            const size_t at = (size_t) random.nextInt (length);
            x[(size_t) (k % 2)][at] = bad[k % 7];
        }
    }
    return x;
}

// Bits equal, NaN equal to NaN.
bool same (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0 || (std::isnan (a) && std::isnan (b));
}
} // namespace

TEST (LimiterArithmetic, EveryLayoutMatchesThePlainArithmeticToTheBit)
{
    using Mode = PlainLimiter::Mode;
    struct Case
    {
        const char* what;
        Mode mode;
        float thresholdDb, lookahead;
        int ditherQ, blockSize;
        bool hostile;
        // The pre-stage on: the plain limiter then takes the output of a
        // pre-stage of its own, set as the processor sets its own.
        bool preStage = false;
    };
    const Case cases[] = {
        { "unlinked, -5 dB, 5 ms, 16-bit dither", Mode::unlinked, -5.0f, 1.0f, 2, 512, false },
        { "unlinked, blocks of 100, hostile samples", Mode::unlinked, -5.0f, 1.0f, 0, 100, true },
        { "unlinked, -12 dB, shortest look-ahead", Mode::unlinked, -12.0f, 0.2f, 0, 512, false },
        { "unlinked, dither, hostile samples", Mode::unlinked, -8.0f, 0.5f, 2, 64, true },
        { "linked, -5 dB, 5 ms, 16-bit dither", Mode::linked, -5.0f, 1.0f, 2, 512, false },
        { "linked, blocks of 100, hostile samples", Mode::linked, -5.0f, 1.0f, 0, 100, true },
        { "mono, -5 dB, 5 ms, 16-bit dither", Mode::mono, -5.0f, 1.0f, 2, 512, false },
        { "mono, hostile samples", Mode::mono, -12.0f, 0.2f, 0, 100, true },
        { "pre-stage on: linked, -8 dB", Mode::linked, -8.0f, 1.0f, 0, 512, false, true },
        { "pre-stage on: linked, blocks of 100, dither, hostile samples", Mode::linked, -6.0f, 0.6f, 2, 100, true, true },
        { "pre-stage on: linked, blocks of 1", Mode::linked, -10.0f, 0.3f, 0, 1, false, true },
        { "pre-stage on: unlinked", Mode::unlinked, -8.0f, 1.0f, 0, 333, false, true },
        { "pre-stage on: mono", Mode::mono, -8.0f, 1.0f, 0, 512, false, true },
    };
    const double rate = 44100.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = std::make_unique<LimiterFilter>();
        if (! c.preStage)
            p->getCompressor().setParameter (13, 1.0f);   // pre-stage off
        p->prepareToPlay (rate, 512);
        p->setParameter (LimiterFilter::autoGainIndex, 0.0f);
        p->setParameter (LimiterFilter::gainIndex, 1.0f / 3.0f);
        p->setParameter (LimiterFilter::thresholdIndex, -c.thresholdDb / 20.0f);
        p->setParameter (LimiterFilter::lookaheadIndex, c.lookahead);
        p->setParameter (LimiterFilter::stereoLinkIndex, c.mode == Mode::linked ? 1.0f : 0.0f);
        p->setParameter (LimiterFilter::ditherIndex, c.ditherQ >= 2 ? (float) c.ditherQ / 9.9f : 0.0f);

        Audio in = material (3 * 44100, c.hostile);
        if (c.mode == Mode::mono)
            in.resize (1);
        // The gain meter takes the pre-stage's gain meter of the same block:
        // never above the deepest of the two reductions.
        int meterAboveReduction = 0;
        const auto out = render (*p, in, c.blockSize, [&] (int block) {
            const auto& m = p->getMeters();
            if (block > 0 && ! (m.getGrValue() <= (1.0f - m.getGrHold()) * p->getCompressor().getGrMeter()))
                ++meterAboveReduction;
        });
        EXPECT_EQ (meterAboveReduction, 0);

        const int n = p->getLatencySamples();
        const int l = LimiterFilter::lookaheadFor (n, c.lookahead);
        const float threshold = std::pow (10.0f, -(-c.thresholdDb / 20.0f));
        const float outGain = std::pow (10.0f, (float) (1.5 * (double) (1.0f / 3.0f) - 0.5));
        PlainLimiter plain (n, l, c.mode, threshold, outGain, c.ditherQ);
        Audio limited (in);
        if (c.preStage)
        {
            const juce::ScopedNoDenormals noDenormals;
            compressor::CompressorFilter pre;
            pre.setParameter (3, p->getParameter (LimiterFilter::attackIndex));
            pre.setParameter (4, p->getParameter (LimiterFilter::releaseIndex));
            pre.setParameter (0, (float) (1.0 - 0.5 * (double) (-c.thresholdDb / 20.0f)));
            pre.setParameter (1, 1.0f);
            pre.setParameter (14, 1.0f);
            pre.prepareToPlay (rate, 512);
            for (auto& channel : limited)
                for (auto& v : channel)
                    v = PlainLimiter::bounded (v);
            juce::MidiBuffer midi;
            const int length = (int) limited[0].size();
            for (int start = 0; start < length; start += c.blockSize)
            {
                const int count = std::min (c.blockSize, length - start);
                float* channels[2] = { limited[0].data() + start, limited.size() > 1 ? limited[1].data() + start : nullptr };
                juce::AudioBuffer<float> block (channels, (int) limited.size(), count);
                pre.processBlock (block, midi);
            }
        }
        const auto expected = plain.run (limited, c.blockSize);

        int differing = 0, first = -1;
        for (size_t ch = 0; ch < out.size(); ++ch)
            for (size_t i = 0; i < out[ch].size(); ++i)
                if (! same (out[ch][i], expected[ch][i]))
                {
                    if (first < 0)
                        first = (int) i;
                    ++differing;
                }
        EXPECT_EQ (differing, 0) << "first at sample " << first;

        // The one-second sums and the peak meter follow the output alone:
        // metered sample by sample, they must come out the same.
        if (c.mode != Mode::mono)
        {
            OutputMeters reference;
            reference.prepare ((int) rate, 1.0f / (float) rate);
            const int length = (int) out[0].size();
            for (int start = 0; start < length; start += c.blockSize)
            {
                const int count = std::min (c.blockSize, length - start);
                reference.beginBlock (false);
                for (int i = start; i < start + count; ++i)
                    reference.addStereo (0.0f, out[0][(size_t) i], out[1][(size_t) i]);
                reference.endBlock (count, 1.0f);
            }
            EXPECT_TRUE (same (p->getMeters().getPeakValue(), reference.getPeakValue()));
            EXPECT_TRUE (same (p->getMeters().getSquareSumLeft(), reference.getSquareSumLeft()));
            EXPECT_TRUE (same (p->getMeters().getSquareSumRight(), reference.getSquareSumRight()));
        }
    }
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
