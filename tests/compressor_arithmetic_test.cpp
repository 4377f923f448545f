// The pre-stage's output against its arithmetic written out plainly, one
// sample and one operation at a time: the key filter in double, the larger
// key magnitude in float, the envelope and the key follower each by a
// branch, the gain by a call to pow per sample. The stage reaches the same
// numbers by other routes (chunks, lanes side by side, levels taken before
// narrowing, vector multiplications where no envelope passes the threshold,
// a build for the processor picked at load); any route that rounds
// differently shows here as a flipped last bit.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "compressor/CompressorFilter.h"

using compressor::BiquadSection;
using compressor::CompressorFilter;

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
struct PlainStage
{
    CompressorFilter::DetectorSettings s;
    BiquadSection filters[2];
    bool sidechain, soft, solo;
    float envelope = 0.0f, follower = 0.0f, gain = 1.0f;

    float gainFor (float c) const
    {
        const float b = s.thresholdLin, g = s.wetGain;
        if (! soft)
            return c > b ? std::pow (c / b, -s.ratioExponent) * g : g;
        const float q = c / b;
        const double w = (double) b / ((double) c + 1.0e-6);
        const auto curve = (float) ((double) std::pow (q, -s.ratioExponent) * (double) g / (1.0 + w * w)
                                    + (double) g / (1.0 + (double) q * (double) q));
        return std::isfinite (curve) ? curve : g;
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        const int channels = buffer.getNumChannels();
        // Main channels, key channels and whether the second output is written.
        int main0 = 0, main1 = -1, key0 = 0, key1 = -1;
        bool writesSecond = false, silentSecond = false;
        if (channels >= 2 && ! sidechain)
        {
            main1 = 1; key1 = 1; writesSecond = true;
        }
        else if (channels == 2)
        {
            key0 = 1; writesSecond = true; silentSecond = true;
        }
        else if (channels >= 3)
        {
            main1 = 1; key0 = 2; key1 = channels == 4 ? 3 : -1; writesSecond = true;
        }

        const float releaseFactor = 1.0f - s.releaseCoeff;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x0 = buffer.getSample (main0, i);
            const float x1 = main1 >= 0 ? buffer.getSample (main1, i) : 0.0f;
            const float s0 = filters[0].process (buffer.getSample (key0, i));
            const float s1 = key1 >= 0 ? filters[1].process (buffer.getSample (key1, i)) : 0.0f;
            const float e = std::max (std::abs (s0), std::abs (s1));

            if (e > envelope)
                envelope += (e - envelope) * s.attackCoeff;
            else
                envelope *= releaseFactor;
            gain = gainFor (envelope);
            if (e > follower)
                follower += (e - follower) * 0.7943282f;
            else
                follower *= 0.6451866f;

            if (solo)
            {
                buffer.setSample (0, i, s0);
                if (writesSecond)
                    buffer.setSample (1, i, s1);
                continue;
            }
            buffer.setSample (0, i, x0 * (gain + s.dryGain));
            if (writesSecond)
                buffer.setSample (1, i, silentSecond ? 0.0f * (gain + s.dryGain) : x1 * (gain + s.dryGain));
        }
        if ((double) envelope < 1.0e-10)
            envelope = 0.0f;
        if ((double) follower < 1.0e-10)
            follower = 0.0f;
    }
};

std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// Drum-like hits over two tones per channel, a loud stretch, then a fade into
// silence long enough for the detector to flush.
float material (int channel, int i)
{
    const double t = i / 44100.0;
    const auto hit = std::exp (-std::fmod (t, 0.023) * 150.0) * std::sin (1300.0 * t + channel);
    const double loud = (i / 3000) % 3 == 1 ? 2.5 : 0.8;
    const double fade = i < 9000 ? 1.0 : std::exp (-(i - 9000) / 200.0);
    return (float) (fade * loud * (0.9 * hit + 0.3 * std::sin (2500.0 * t * (channel + 1))));
}
} // namespace

TEST (CompressorArithmetic, EveryModeMatchesThePlainArithmeticToTheBit)
{
    struct Case { const char* name; int channels; bool sidechain, soft, solo; float filterType, attack, mix; int block; };
    const Case cases[] = {
        { "stereo as the limiter runs it",  2, false, false, false, 0.0f, 0.2f, 1.0f, 512 },
        { "stereo, odd blocks",             2, false, false, false, 0.0f, 0.0f, 1.0f, 37 },
        { "stereo, band-pass key, mix",     2, false, false, false, 0.8f, 0.3f, 0.6f, 100 },
        { "stereo, soft knee",              2, false, true,  false, 0.6f, 0.2f, 1.0f, 64 },
        { "stereo, filtered solo",          2, false, false, true,  0.3f, 0.2f, 1.0f, 512 },
        { "mono",                           1, false, false, false, 0.0f, 0.2f, 1.0f, 512 },
        { "mono, high-pass key, blocks of 1", 1, false, false, false, 0.6f, 0.1f, 1.0f, 1 },
        { "stereo key on channel 1",        2, true,  false, false, 0.0f, 0.2f, 1.0f, 65 },
        { "three: key on channel 2",        3, true,  true,  false, 0.0f, 0.2f, 1.0f, 512 },
        { "four: two key channels",         4, true,  false, false, 0.6f, 0.2f, 1.0f, 200 },
    };
    const int total = 16000;

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        CompressorFilter stage;
        stage.setParameter (CompressorFilter::thresholdIndex, 0.8f);   // -8 dB
        stage.setParameter (CompressorFilter::ratioIndex, 1.0f);
        stage.setParameter (CompressorFilter::attackIndex, k.attack);
        stage.setParameter (CompressorFilter::releaseIndex, 0.0f);
        stage.setParameter (CompressorFilter::mixIndex, k.mix);
        stage.setParameter (CompressorFilter::filtertypeIndex, k.filterType);
        stage.setParameter (CompressorFilter::sidechainIndex, k.sidechain ? 1.0f : 0.0f);
        stage.setParameter (CompressorFilter::softkneeIndex, k.soft ? 1.0f : 0.0f);
        stage.setParameter (CompressorFilter::filteredsoloIndex, k.solo ? 1.0f : 0.0f);
        stage.prepareToPlay (44100.0, k.block);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> empty (k.channels, 0);
        stage.processBlock (empty, midi);   // takes up the key filter's coefficients

        PlainStage plain { stage.getDetectorSettings(), { stage.getKeyFilter (0), stage.getKeyFilter (1) },
                           k.sidechain, k.soft, k.solo };

        for (int start = 0; start < total; start += k.block)
        {
            const int n = std::min (k.block, total - start);
            juce::AudioBuffer<float> block (k.channels, n), expected (k.channels, n);
            for (int ch = 0; ch < k.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, material (ch, start + i));
            expected.makeCopyOf (block);

            stage.processBlock (block, midi);
            plain.process (expected);

            for (int ch = 0; ch < k.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (bitsOf (block.getSample (ch, i)), bitsOf (expected.getSample (ch, i)))
                        << "channel " << ch << " sample " << start + i << ": " << block.getSample (ch, i)
                        << " against " << expected.getSample (ch, i);
            ASSERT_EQ (bitsOf (stage.getEnvelope()), bitsOf (plain.envelope)) << "after sample " << start + n;
            ASSERT_EQ (bitsOf (stage.getGain()), bitsOf (plain.gain)) << "after sample " << start + n;
            ASSERT_EQ (bitsOf (stage.getParameter (CompressorFilter::keyLevelIndex)), bitsOf (plain.follower))
                << "after sample " << start + n;
        }
        // The material drove the detector over the threshold and back to rest.
        EXPECT_EQ (plain.envelope, 0.0f);
    }
}
