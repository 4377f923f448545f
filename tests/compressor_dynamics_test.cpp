/*
 * Drives compressor::CompressorFilter as a host would. Parameters are written as normalised
 * values, prepareToPlay sets the rate, and processBlock runs on juce::AudioBuffer blocks in place.
 * Results are read back through getGain, getEnvelope, getGrMeter, getOutputPeak and the key level
 * parameter. Two helpers build the stages used throughout: a 10:1 setting with its threshold just
 * under full scale, and a fast detector at -20 dB. settle feeds constant blocks until the detector
 * is steady. The tests cover the static curve, channel layouts, block-size independence, the key
 * filter and its solo, metering, envelope timing, non-finite input and parameters, odd buffers and
 * rates, and writes from a second thread.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "compressor/CompressorFilter.h"

using compressor::CompressorFilter;

// Deprecation warnings from the calls below are silenced up to the matching end macro at the
// bottom of the file.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
    // Stages are prepared at 44.1 kHz unless a test sets another rate, and fillSine builds its
    // phase from this rate.
    constexpr double rate = 44100.0;
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float notANumber = std::numeric_limits<float>::quiet_NaN();

    // Linear ratio to decibels, e.g. a gain of 0.5359 gives -5.4185 dB.
    double toDb (double gain) { return 20.0 * std::log10 (gain); }

    // The stage as the limiter drives it: threshold at the limiter's default
    // (-0.1 dB), hard knee 10:1, attack 0.5, release 0.6, metering on.
    std::unique_ptr<CompressorFilter> makeLimiterStage()
    {
        auto c = std::make_unique<CompressorFilter>();
        c->setParameter (CompressorFilter::attackIndex, 0.5f);
        c->setParameter (CompressorFilter::releaseIndex, 0.6f);
        // The normalised value is 0.9975; the tests below use pow (10, -0.005), about 0.98855, as
        // the matching linear threshold.
        c->setParameter (CompressorFilter::thresholdIndex, (float) (1.0 - 0.5 * 0.005));
        // Ratio 1 is 10:1: a level 6.02 dB over the threshold settles 0.602 dB over it.
        c->setParameter (CompressorFilter::ratioIndex, 1.0f);
        c->setParameter (CompressorFilter::grIndex, 1.0f);
        // prepareToPlay comes after the parameter writes, so the stage starts from these settings
        // at the test rate.
        c->prepareToPlay (rate, 512);
        return c;
    }

    // A fast detector at -20 dB (linear 0.1) for curve measurements.
    std::unique_ptr<CompressorFilter> makeFastStage (float ratio, bool softKnee = false)
    {
        auto c = std::make_unique<CompressorFilter>();
        c->setParameter (CompressorFilter::thresholdIndex, 0.5f);
        c->setParameter (CompressorFilter::ratioIndex, ratio);
        // Attack 0 is the shortest, so the envelope reaches a constant input well inside settle's
        // 40 blocks.
        c->setParameter (CompressorFilter::attackIndex, 0.0f);
        c->setParameter (CompressorFilter::softkneeIndex, softKnee ? 1.0f : 0.0f);
        c->prepareToPlay (rate, 512);
        return c;
    }

    // perChannel needs an entry for each buffer channel; each channel is filled with its own
    // constant.
    void fill (juce::AudioBuffer<float>& buffer, const std::vector<float>& perChannel)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), perChannel[(size_t) ch], buffer.getNumSamples());
    }

    // Runs blocks of constant input until the detector has settled and
    // returns the last block's output.
    juce::AudioBuffer<float> settle (CompressorFilter& c, const std::vector<float>& perChannel,
                                     int blocks = 40, int blockSize = 512)
    {
        // One buffer is reused and refilled before every block, because processBlock overwrites it
        // in place; 40 blocks of 512 make about 0.46 s at 44.1 kHz.
        juce::AudioBuffer<float> buffer ((int) perChannel.size(), blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            fill (buffer, perChannel);
            c.processBlock (buffer, midi);
        }

        return buffer;
    }

    float lastSample (const juce::AudioBuffer<float>& buffer, int channel)
    {
        return buffer.getSample (channel, buffer.getNumSamples() - 1);
    }

    // The offset carries the sine's phase on from block to block, as WritesWhileProcessing does
    // with block * 256.
    void fillSine (juce::AudioBuffer<float>& buffer, int channel, double frequency, float amplitude, int offset = 0)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi
                                                                         * frequency * (offset + i) / rate));
    }

    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return false;

        return true;
    }
}

TEST (CompressorStage, LimiterSettingsSettleAtTwoToTheMinusPointNine)
{
    auto c = makeLimiterStage();
    const float thresholdLin = std::pow (10.0f, -0.005f);
    const float in = 2.0f * thresholdLin;

    // Twice the threshold is 6.02 dB over it; with exponent -0.9 the gain is 2^-0.9 = 0.5359, or
    // -5.4185 dB, which leaves the output 0.602 dB over.
    const auto out = settle (*c, { in, in });

    // 6.02 dB over the threshold comes out 0.60 dB over it.
    EXPECT_NEAR (toDb (lastSample (out, 0) / in), toDb (std::pow (2.0, -0.9)), 0.001);
    // Channel 1 is checked against the threshold rather than its input, so this is the settled
    // output level itself.
    EXPECT_NEAR (toDb (lastSample (out, 1) / thresholdLin), 0.602, 0.001);
    EXPECT_NEAR (c->getGain(), 0.53589838f, 1.0e-4f);
}

TEST (CompressorStage, LimiterSettingsLeaveAudioBelowTheThresholdUntouched)
{
    auto c = makeLimiterStage();
    juce::AudioBuffer<float> buffer (2, 4096);
    // Peaks of 0.95 and 0.9 stay under the threshold of about 0.98855, so the output must equal
    // the input to the bit.
    fillSine (buffer, 0, 997.0, 0.95f);
    fillSine (buffer, 1, 50.0, -0.9f);
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;

    c->processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i)) << ch << ":" << i;
}

// Steady-state gain against the level above the threshold (-20 dB here).
TEST (CompressorStage, HardAndSoftKneeCurves)
{
    struct Case { float ratio; bool soft; double overThresholdDb; double expectedGainDb; };
    // The hard-knee rows scale dB over the threshold by a fixed exponent. Ratio 1 uses -0.9, so 20
    // dB over gives -18 dB; 0.5 uses -0.45; 0.4 uses -0.36, so 10 dB over gives -3.6 dB. Ratio 0
    // leaves the gain alone.
    const Case cases[] = {
        { 1.0f, false,   6.0206,  -5.4185 },  // 10:1
        { 1.0f, false,  20.0,    -18.0 },
        { 0.5f, false,  20.0,     -9.0 },     // exponent 0.45
        { 0.4f, false,  10.0,     -3.6 },     // the default ratio, 1.56:1
        { 0.0f, false,  20.0,      0.0 },     // 1:1
        { 1.0f, false,  -3.0,      0.0 },     // below: untouched
        { 1.0f, true,   -6.0206,   1.3876 },  // the soft knee bulges just below
        { 1.0f, true,    0.0,      0.0 },
        { 1.0f, true,    6.0206,  -4.0310 },
        { 1.0f, true,   20.0,    -17.4225 },  // and approaches the hard knee
        { 1.0f, true,  -20.0,      0.5776 },
        { 1.0f, true,  -40.0,      0.0539 },  // and fades out far below
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "ratio " << k.ratio << (k.soft ? " soft" : " hard")
                                         << " at " << k.overThresholdDb << " dB");
        auto c = makeFastStage (k.ratio, k.soft);
        // The input sits overThresholdDb above the 0.1 threshold, e.g. 6.0206 dB gives 0.2.
        const auto in = (float) (0.1 * std::pow (10.0, k.overThresholdDb / 20.0));
        const auto out = settle (*c, { in, in });
        // The gain is read as output over input on the last sample, to within 0.005 dB.
        EXPECT_NEAR (toDb (lastSample (out, 0) / in), k.expectedGainDb, 0.005);
    }
}

// Which channels are main signal, key and output in each layout. The key is
// always 1.0 (+20 dB over the threshold), the quieter mains 0.05.
TEST (CompressorStage, ChannelModes)
{
    // reduced means the 10:1 gain for 20 dB over, unchanged means the input to the bit, and silent
    // means exactly zero.
    enum Expect { reduced, unchanged, silent };
    struct Case { const char* name; bool sidechain; std::vector<float> in; std::vector<Expect> out; };
    const Case cases[] = {
        { "mono",                        false, { 1.0f },                          { reduced } },
        { "mono ignores the side-chain", true,  { 1.0f },                          { reduced } },
        { "stereo is linked",            false, { 0.05f, 1.0f },                   { reduced, reduced } },
        { "stereo key on channel 1",     true,  { 0.05f, 1.0f },                   { reduced, silent } },
        { "three: key on channel 2",     true,  { 0.05f, 0.05f, 1.0f },            { reduced, reduced, unchanged } },
        { "three without side-chain",    false, { 0.05f, 0.05f, 1.0f },            { unchanged, unchanged, unchanged } },
        { "four: second key channel",    true,  { 0.05f, 0.05f, 0.0f, 1.0f },      { reduced, reduced, unchanged, unchanged } },
        { "four without side-chain",     false, { 0.05f, 0.05f, 1.0f, 1.0f },      { unchanged, unchanged, unchanged, unchanged } },
        { "five: only channel 2 keys",   true,  { 0.05f, 0.05f, 0.0f, 1.0f, 1.0f }, { unchanged, unchanged, unchanged, unchanged, unchanged } },
        { "five: channel 2 keys",        true,  { 0.05f, 0.05f, 1.0f, 0.0f, 0.0f }, { reduced, reduced, unchanged, unchanged, unchanged } },
    };

    // 20 dB over at exponent -0.9 is -18 dB, a linear 10^-0.9, about 0.1259.
    const double reduction = std::pow (10.0, -0.9);

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        auto c = makeFastStage (1.0f);
        c->setParameter (CompressorFilter::sidechainIndex, k.sidechain ? 1.0f : 0.0f);
        const auto out = settle (*c, k.in);

        // In the five-channel rows only channel 2 acts as the key: loud channels 3 and 4 with a
        // silent channel 2 leave everything unchanged. With four channels, channel 3 alone still
        // compresses.
        for (size_t ch = 0; ch < k.in.size(); ++ch)
        {
            const auto y = lastSample (out, (int) ch);

            switch (k.out[ch])
            {
                case reduced:   EXPECT_NEAR (y / k.in[ch], reduction, reduction * 1.0e-3) << "channel " << ch; break;
                case unchanged: EXPECT_EQ (y, k.in[ch]) << "channel " << ch; break;
                case silent:    EXPECT_EQ (y, 0.0f) << "channel " << ch; break;
            }
        }
    }
}

// The audio path must not depend on how the host cuts the stream into
// blocks: the same music in blocks of 1, of 63 to 65 and of 512 samples comes
// out identical to the bit in every channel mode (a key channel that is also
// an output channel included), with either knee and with the filtered solo.
// The key filter is a band-pass, so that its state matters.
TEST (CompressorStage, OutputDoesNotDependOnTheBlockSize)
{
    struct Case { const char* name; int channels; bool sidechain, softKnee, solo; };
    const Case cases[] = {
        { "mono",                    1, false, false, false },
        { "stereo",                  2, false, false, false },
        { "stereo, soft knee",       2, false, true,  false },
        { "stereo, filtered solo",   2, false, false, true },
        { "stereo key on channel 1", 2, true,  false, false },
        { "three: key on channel 2", 3, true,  true,  false },
        { "four: two key channels",  4, true,  false, false },
    };
    const int total = 4096;

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        juce::AudioBuffer<float> music (k.channels, total);
        for (int ch = 0; ch < k.channels; ++ch)
            for (int i = 0; i < total; ++i)
            {
                const double t = i / rate;
                // Decaying bursts restart every 20 ms, so the detector keeps attacking and
                // releasing across block edges.
                const auto hit = std::exp (-std::fmod (t, 0.02) * 200.0) * std::sin (900.0 * t + ch);
                music.setSample (ch, i, (float) (0.9 * hit + 0.2 * std::sin (2300.0 * t * (ch + 1))));
            }

        std::vector<juce::AudioBuffer<float>> results;
        // 512 is the reference run; 1 puts an edge at every sample, and 63 to 65 put edges just
        // around a power of two.
        for (const int blockSize : { 512, 1, 63, 64, 65 })
        {
            // A fresh stage for each run, so each one starts from the same prepared state.
            auto c = makeFastStage (0.8f, k.softKnee);
            c->setParameter (CompressorFilter::attackIndex, 0.3f);
            c->setParameter (CompressorFilter::filtertypeIndex, 0.6f);
            c->setParameter (CompressorFilter::sidechainIndex, k.sidechain ? 1.0f : 0.0f);
            c->setParameter (CompressorFilter::filteredsoloIndex, k.solo ? 1.0f : 0.0f);
            c->setParameter (CompressorFilter::mixIndex, 0.7f);

            juce::AudioBuffer<float> out (music);
            juce::MidiBuffer midi;
            // The last block is shorter when blockSize does not divide 4096, e.g. 63 * 65 = 4095
            // leaves one sample for both 63 and 65.
            for (int start = 0; start < total; start += blockSize)
            {
                const int n = std::min (blockSize, total - start);
                // This buffer refers to out's channel data from start onwards, so processBlock
                // writes into out in place.
                juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), k.channels, start, n);
                c->processBlock (block, midi);
            }
            results.push_back (out);
        }

        // Every later run must equal the 512-sample run to the bit; ASSERT stops at the first
        // differing sample.
        for (size_t r = 1; r < results.size(); ++r)
            for (int ch = 0; ch < k.channels; ++ch)
                for (int i = 0; i < total; ++i)
                    ASSERT_EQ (results[r].getSample (ch, i), results[0].getSample (ch, i))
                        << "run " << r << " channel " << ch << " sample " << i;

        // And the stage did work on it.
        bool changed = false;
        for (int i = 0; i < total && ! changed; ++i)
            changed = results[0].getSample (0, i) != music.getSample (0, i);
        EXPECT_TRUE (changed);
    }
}

TEST (CompressorStage, FilteredSoloPlaysTheKey)
{
    juce::MidiBuffer midi;

    {
        SCOPED_TRACE ("filter off: the key itself, and no output peak");
        auto c = makeLimiterStage();
        c->setParameter (CompressorFilter::filteredsoloIndex, 1.0f);
        const auto peakBefore = c->getOutputPeak();
        juce::AudioBuffer<float> buffer (2, 2048);
        // The sines at 2.0 and 1.5 are far over the threshold, yet they must come out as they went
        // in, because the solo plays the key and not the compressed audio.
        fillSine (buffer, 0, 440.0, 2.0f);
        fillSine (buffer, 1, 3000.0, 1.5f);
        const juce::AudioBuffer<float> key (buffer);

        c->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_NEAR (buffer.getSample (ch, i), key.getSample (ch, i), 1.0e-6f);

        EXPECT_EQ (c->getOutputPeak(), peakBefore);
    }

    {
        SCOPED_TRACE ("side-chain: channel 1 comes out on channel 0");
        auto c = makeLimiterStage();
        c->setParameter (CompressorFilter::filteredsoloIndex, 1.0f);
        c->setParameter (CompressorFilter::sidechainIndex, 1.0f);
        juce::AudioBuffer<float> buffer (2, 1024);
        fillSine (buffer, 0, 440.0, 0.5f);
        fillSine (buffer, 1, 3000.0, 0.5f);
        const juce::AudioBuffer<float> key (buffer);

        c->processBlock (buffer, midi);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            ASSERT_NEAR (buffer.getSample (0, i), key.getSample (1, i), 1.0e-6f);
            // With the side-chain on, channel 1 is the key: it appears on channel 0, and channel 1
            // itself is silenced.
            ASSERT_EQ (buffer.getSample (1, i), 0.0f);
        }
    }

    {
        SCOPED_TRACE ("50 Hz low-pass key filter takes a 5 kHz tone down");
        auto c = makeLimiterStage();
        c->setParameter (CompressorFilter::filteredsoloIndex, 1.0f);
        c->setParameter (CompressorFilter::filtertypeIndex, 0.1f);
        c->setParameter (CompressorFilter::freqIndex, 0.0f);
        juce::AudioBuffer<float> buffer (1, 8192);
        fillSine (buffer, 0, 5000.0, 1.0f);

        c->processBlock (buffer, midi);

        // The 5 kHz tone is 100 times the corner; the second half, past the filter's start-up,
        // must stay under -70 dB, about 3.2e-4.
        EXPECT_LT (buffer.getMagnitude (0, 4096, 4096), std::pow (10.0f, -70.0f / 20.0f));
    }
}

TEST (CompressorStage, HighPassKeyIgnoresTheBass)
{
    // With the high-pass key a loud 50 Hz tone is not reduced; without it it is.
    for (bool highPass : { false, true })
    {
        SCOPED_TRACE (highPass ? "high-pass key" : "unfiltered key");
        auto c = makeFastStage (1.0f);

        if (highPass)
        {
            c->setParameter (CompressorFilter::filtertypeIndex, 0.5f);
            c->setParameter (CompressorFilter::freqIndex, 0.6f); // 1.2 kHz
        }

        juce::AudioBuffer<float> buffer (1, 44100);
        fillSine (buffer, 0, 50.0, 0.5f);
        juce::MidiBuffer midi;
        c->processBlock (buffer, midi);

        // Measured over the last half second, once the fast detector has settled.
        const auto outLevel = buffer.getMagnitude (0, 22050, 22050);

        // Staying within 0.01 of 0.5 means no reduction; the unfiltered key must at least halve
        // the tone.
        if (highPass)
            EXPECT_NEAR (outLevel, 0.5f, 0.01f);
        else
            EXPECT_LT (outLevel, 0.5f * 0.5f);
    }
}

TEST (CompressorStage, BypassLeavesBufferAndMetersAlone)
{
    auto c = makeLimiterStage();
    // Four blocks at 3.0 leave the envelope above 1 and the meters set, so any update during
    // bypass would show.
    settle (*c, { 3.0f, 3.0f }, 4);
    const auto envelope = c->getEnvelope();
    const auto meter = c->getGrMeter();
    const auto keyLevel = c->getParameter (CompressorFilter::keyLevelIndex);
    ASSERT_GT (envelope, 1.0f);

    c->setParameter (CompressorFilter::bypassIndex, 1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    fillSine (buffer, 0, 100.0, 4.0f);
    fillSine (buffer, 1, 200.0, 4.0f);
    const juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    // Sines at 4.0 would be compressed hard if bypass did not hold.
    c->processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));

    EXPECT_EQ (c->getEnvelope(), envelope);
    EXPECT_EQ (c->getGrMeter(), meter);
    EXPECT_EQ (c->getParameter (CompressorFilter::keyLevelIndex), keyLevel);
}

TEST (CompressorStage, GainReductionMeterFallsAtOnceAndRecoversSlowly)
{
    auto c = std::make_unique<CompressorFilter>();
    // Metering is off in a fresh stage; switching it on sets the meter to 1.
    EXPECT_FALSE (c->getGR());
    c->setParameter (CompressorFilter::grIndex, 1.0f);
    EXPECT_TRUE (c->getGR());
    EXPECT_EQ (c->getGrMeter(), 1.0f);
    c.reset();

    // From 1 the meter drops to the block's reduction at once.
    c = makeLimiterStage();
    const float thresholdLin = std::pow (10.0f, -0.005f);
    // One 4096-sample block at twice the threshold, long enough for the detector to reach the gain
    // of 2^-0.9.
    settle (*c, { 2.0f * thresholdLin, 2.0f * thresholdLin }, 1, 4096);
    EXPECT_NEAR (c->getGain(), 0.53589838f, 1.0e-4f);
    // From 1 the meter takes the block's gain divided by 1.0001 at once, with no smoothing.
    EXPECT_EQ (c->getGrMeter(), (float) ((double) c->getGain() / 1.0001));

    // Preparing again starts the gain at 1; empty blocks keep it there, so
    // the meter climbs by 1.005 per block until it passes 1 / 1.0001, and
    // the next block puts it there.
    c->prepareToPlay (rate, 512);
    const float noReduction = (float) (1.0 / 1.0001);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    int blocks = 0;

    // From 0.5359 / 1.0001 the meter must grow by 1 / 0.5359 = 1.866, and ln 1.866 / ln 1.005 is
    // about 125.1, so 126 blocks are needed.
    while (c->getGrMeter() <= noReduction)
    {
        const auto before = c->getGrMeter();
        c->processBlock (empty, midi);
        // An empty block still runs the meter update, and each step multiplies by 1.005 in double
        // and then rounds to float.
        ASSERT_EQ (c->getGrMeter(), (float) ((double) before * 1.005));
        // Stops the loop if the meter never recovers.
        ASSERT_LT (++blocks, 200);
    }

    EXPECT_EQ (blocks, 126);
    c->processBlock (empty, midi);
    EXPECT_EQ (c->getGrMeter(), noReduction);

    // Switched off, the meter reads 0 and stays there.
    c->setParameter (CompressorFilter::grIndex, 0.0f);
    // Loud blocks would move the meter if it still ran.
    settle (*c, { 3.0f, 3.0f }, 2);
    EXPECT_EQ (c->getGrMeter(), 0.0f);
}

// A meter at exactly 0 cannot recover by a factor; it starts again from the
// current reduction instead.
TEST (CompressorStage, GainReductionMeterRestartsFromZero)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (2, 0);

    {
        SCOPED_TRACE ("metering switched on by a loaded state");
        auto c = std::make_unique<CompressorFilter>();
        c->prepareToPlay (rate, 512);
        // The state goes through XML so that only the GR attribute changes; metering comes on
        // without the setParameter write that sets the meter to 1.
        juce::MemoryBlock block;
        c->getStateInformation (block);
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        ASSERT_NE (xml, nullptr);
        xml->setAttribute ("GR", 1);
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        c->setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (c->getGR());
        ASSERT_EQ (c->getGrMeter(), 0.0f);

        c->processBlock (empty, midi);
        // With no reduction, the next block restarts the meter at 1 / 1.0001.
        EXPECT_NEAR (c->getGrMeter(), 1.0 / 1.0001, 1.0e-6);
    }

    {
        SCOPED_TRACE ("a block of total reduction (mix at 0)");
        auto c = makeLimiterStage();
        c->setParameter (CompressorFilter::mixIndex, 0.0f);
        // 0.5 is under the threshold, so the zero reading comes from the mix setting alone.
        settle (*c, { 0.5f, 0.5f }, 2);
        ASSERT_EQ (c->getGrMeter(), 0.0f);

        c->setParameter (CompressorFilter::mixIndex, 1.0f);
        settle (*c, { 0.5f, 0.5f }, 1);
        // Back at full mix and still under the threshold, one block restarts the meter at 1 /
        // 1.0001.
        EXPECT_NEAR (c->getGrMeter(), 1.0 / 1.0001, 1.0e-6);
    }
}

TEST (CompressorStage, FilterTypeWriteRestartsTheDetector)
{
    juce::MidiBuffer midi;

    // The two runs differ only in the repeated write, so any difference in ringing and envelope
    // comes from that write.
    for (bool write : { false, true })
    {
        SCOPED_TRACE (write ? "with the write" : "without");
        auto c = makeLimiterStage();
        c->setParameter (CompressorFilter::filtertypeIndex, 0.2f); // low-pass
        c->setParameter (CompressorFilter::filteredsoloIndex, 1.0f);
        // Inputs of 3.0 and -3.0 on the two channels push the envelope above 1 and fill the
        // low-pass history.
        settle (*c, { 3.0f, -3.0f }, 4);
        ASSERT_GT (c->getEnvelope(), 1.0f);

        if (write)
        {
            // Writing the value the parameter already has still clears the envelope and the key
            // filter's memory.
            c->setParameter (CompressorFilter::filtertypeIndex, 0.2f); // the same type
            EXPECT_EQ (c->getEnvelope(), 0.0f);
        }

        // Silence in: with the filter memory cleared the soloed key is silent
        // at once, otherwise the low-pass rings out.
        juce::AudioBuffer<float> silence (2, 64);
        silence.clear();
        c->processBlock (silence, midi);

        if (write)
        {
            EXPECT_EQ (silence.getMagnitude (0, 64), 0.0f);
            EXPECT_EQ (c->getEnvelope(), 0.0f);
        }
        else
        {
            EXPECT_GT (silence.getMagnitude (0, 64), 0.1f);
            EXPECT_GT (c->getEnvelope(), 1.0f);
        }
    }
}

// The attack and release texts promise half-times; the envelope keeps them.
TEST (CompressorStage, EnvelopeHalfTimesMatchTheirTexts)
{
    struct Case { int index; float value; };
    const Case cases[] = {
        { CompressorFilter::attackIndex, 0.5f },
        { CompressorFilter::attackIndex, 0.7f },
        { CompressorFilter::releaseIndex, 0.5f },
        { CompressorFilter::releaseIndex, 0.2f },
    };

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> sample (1, 1);

    for (const auto& k : cases)
    {
        const bool isAttack = k.index == CompressorFilter::attackIndex;
        SCOPED_TRACE (testing::Message() << (isAttack ? "attack " : "release ") << k.value);
        CompressorFilter c;
        c.setParameter (k.index, k.value);
        // A block size of 1 matches the one-sample blocks below, so the envelope can be read after
        // each sample.
        c.prepareToPlay (rate, 1);
        // The attack text is in microseconds and the release text in milliseconds, hence the two
        // scale factors to seconds.
        const double textSeconds = c.getParameterText (k.index).getDoubleValue() * (isAttack ? 1.0e-6 : 1.0e-3);

        if (! isAttack)
        {
            // Zero attack lets one 4096-sample block of 1.0 charge the envelope before the release
            // is timed.
            c.setParameter (CompressorFilter::attackIndex, 0.0f);
            settle (c, { 1.0f }, 1, 4096);
        }

        const float start = c.getEnvelope();
        // Attack is timed from the fresh envelope up to 0.5 under a steady 1.0; release is timed
        // from the charged level down to half of it under silence.
        const float target = isAttack ? 0.5f : start * 0.5f;
        int samples = 0;

        while (isAttack ? c.getEnvelope() < target : c.getEnvelope() > target)
        {
            sample.setSample (0, 0, isAttack ? 1.0f : 0.0f);
            c.processBlock (sample, midi);
            ASSERT_LT (++samples, 200000);
        }

        // The count of one-sample blocks must match the text's half-time in samples to within one;
        // a text of 44.29 ms, for example, would mean about 1953 samples.
        EXPECT_NEAR (samples, textSeconds * rate, 1.0);
    }
}

// One infinite or NaN sample must not leave the detector stuck: the block
// after it is clean and the stage compresses again.
// With the shortest attack, a step in the key reaches the envelope in one
// sample at most; it must never overshoot, whatever the sample rate, or the
// gain dips below where it settles.
TEST (CompressorStage, ShortestAttackNeverOvershootsAStep)
{
    for (double stepRate : { 8000.0, 32000.0, 44100.0 })
    {
        auto c = makeLimiterStage();
        c->setParameter (CompressorFilter::attackIndex, 0.0f);
        // The rate is set after the attack write, and prepareToPlay prepares the stage again at
        // the new rate.
        c->prepareToPlay (stepRate, 512);
        const float level = 2.0f * 0.98855311f;   // twice the threshold
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        float lowest = 1.0f;
        for (int b = 0; b < 20; ++b)
        {
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, b == 0 && i < 100 ? 0.0f : level);
            c->processBlock (buffer, midi);
            // The silent lead-in is skipped, since its ratio would read 0.
            for (int i = b == 0 ? 100 : 0; i < 512; ++i)
                lowest = std::min (lowest, buffer.getSample (0, i) / level);
        }
        // The lowest gain may not fall more than 0.01 dB below the settled 2^-0.9.
        EXPECT_GE (toDb (lowest), toDb (std::pow (2.0, -0.9)) - 0.01) << stepRate << " Hz";
    }
}

TEST (CompressorStage, RecoversFromNonFiniteInput)
{
    const float thresholdLin = std::pow (10.0f, -0.005f);
    juce::MidiBuffer midi;

    for (bool soft : { false, true })
    {
        for (float bad : { inf, -inf, notANumber })
        {
            SCOPED_TRACE (testing::Message() << bad << (soft ? " soft knee" : " hard knee"));
            auto c = makeLimiterStage();
            c->setParameter (CompressorFilter::softkneeIndex, soft ? 1.0f : 0.0f);

            juce::AudioBuffer<float> buffer (2, 512);
            fill (buffer, { 0.5f, 0.5f });
            // One bad sample in the middle of the block, on channel 0 only.
            buffer.setSample (0, 100, bad);
            c->processBlock (buffer, midi);

            EXPECT_TRUE (std::isfinite (c->getEnvelope()));
            EXPECT_TRUE (std::isfinite (c->getGain()));
            EXPECT_TRUE (std::isfinite (c->getParameter (CompressorFilter::keyLevelIndex)));

            // Quiet audio passes as before...
            fill (buffer, { 0.5f, 0.5f });
            c->processBlock (buffer, midi);
            ASSERT_TRUE (allFinite (buffer));

            // 0.5 is under the threshold, so the hard knee must pass it exactly; the soft knee
            // bulges below the threshold, so it is only required to stay finite.
            if (! soft)
            {
                EXPECT_EQ (lastSample (buffer, 0), 0.5f);
            }

            // ...loud audio is compressed as before, and the meters work.
            const auto out = settle (*c, { 2.0f * thresholdLin, 2.0f * thresholdLin });
            ASSERT_TRUE (allFinite (out));
            // The settled gain near 0.536 falls well under 0.7, and the window of 0.3 to 0.7 on
            // the meter brackets the same value.
            EXPECT_LT (lastSample (out, 0), 2.0f * thresholdLin * 0.7f);
            EXPECT_GT (c->getGrMeter(), 0.3f);
            EXPECT_LT (c->getGrMeter(), 0.7f);
            EXPECT_TRUE (std::isfinite (c->getOutputPeak()));
        }
    }
}

TEST (CompressorStage, SoftKneeAtZeroEnvelopeIsUnityGain)
{
    auto c = makeLimiterStage();
    c->setParameter (CompressorFilter::softkneeIndex, 1.0f);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    c->processBlock (buffer, midi);
    // With zero input the envelope is 0, and the soft knee must give exactly unity gain and a
    // silent output.
    EXPECT_EQ (c->getEnvelope(), 0.0f);
    EXPECT_EQ (c->getGain(), 1.0f);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);

    // Envelopes too small for the single-precision power stay finite too.
    fill (buffer, { std::numeric_limits<float>::denorm_min(), 0.0f });
    buffer.setSample (1, 255, 0.25f);
    c->processBlock (buffer, midi);
    EXPECT_TRUE (allFinite (buffer));
    EXPECT_TRUE (std::isfinite (c->getGain()));
}

// Host values outside any sane range must not wreck the stage for good.
TEST (CompressorStage, NonFiniteParameterValuesDoNotStick)
{
    const float thresholdLin = std::pow (10.0f, -0.005f);

    // The extra index, one past numParameters, also checks an index outside the range.
    for (int index = 0; index < CompressorFilter::numParameters + 1; ++index)
    {
        for (float bad : { notANumber, inf, -inf })
        {
            SCOPED_TRACE (testing::Message() << "parameter " << index << " = " << bad);
            auto c = makeLimiterStage();
            // The value before the bad write; it is restored after the bad value has gone through
            // the text, two blocks and a state save.
            const auto good = c->getParameter (index);

            c->setParameter (index, bad);
            (void) c->getParameterText (index);
            settle (*c, { 3.0f, 3.0f }, 2);
            juce::MemoryBlock state;
            c->getStateInformation (state);

            c->setParameter (index, good);
            // Once restored, the stage must settle at the usual gain of 2^-0.9.
            const auto out = settle (*c, { 2.0f * thresholdLin, 2.0f * thresholdLin });
            ASSERT_TRUE (allFinite (out));
            EXPECT_NEAR (c->getGain(), 0.5359f, 1.0e-3f);
            EXPECT_TRUE (std::isfinite (c->getGrMeter()));
            EXPECT_TRUE (std::isfinite (c->getOutputPeak()));
        }
    }
}

TEST (CompressorStage, UnusualBuffers)
{
    juce::MidiBuffer midi;
    auto c = makeLimiterStage();

    // No samples: the block-end updates still run.
    settle (*c, { 3.0f, 3.0f }, 1);
    // A key level written by hand; the empty block must overwrite it from the envelope, which the
    // 3.0 input left above 1.
    c->setParameter (CompressorFilter::keyLevelIndex, 0.123f);
    juce::AudioBuffer<float> empty (2, 0);
    c->processBlock (empty, midi);
    EXPECT_GT (c->getParameter (CompressorFilter::keyLevelIndex), 1.0f);

    // No channels: nothing to touch, nothing breaks.
    juce::AudioBuffer<float> none;
    // A default AudioBuffer has neither channels nor samples.
    c->processBlock (none, midi);

    // One sample, and a long block.
    for (int size : { 1, 8192 })
    {
        // One sample, and 8192 samples, far more than the 512 the stage was prepared for.
        juce::AudioBuffer<float> buffer (2, size);
        fill (buffer, { 0.25f, -0.25f });
        c->processBlock (buffer, midi);
        EXPECT_TRUE (allFinite (buffer));
    }
}

TEST (CompressorStage, UnusableSampleRatesKeepTheLastOne)
{
    CompressorFilter c;
    c.prepareToPlay (rate, 512);
    const auto releaseText = c.getParameterText (CompressorFilter::releaseIndex);
    // The release text at 44.1 kHz, the reference for the checks at bad rates.
    EXPECT_EQ (releaseText, "44.29");

    // Zero, negative, NaN, infinite and huge rates must all leave the release text as it was at
    // 44.1 kHz.
    for (double bad : { 0.0, -48000.0, (double) notANumber, (double) inf, 1.0e300 })
    {
        c.prepareToPlay (bad, 512);
        EXPECT_EQ (c.getParameterText (CompressorFilter::releaseIndex), releaseText) << bad;
    }

    // A usable rate again; the release text must read the same at 88.2 kHz.
    c.prepareToPlay (88200.0, 512);
    EXPECT_EQ (c.getParameterText (CompressorFilter::releaseIndex), "44.29");
    EXPECT_NE (c.getParameterText (CompressorFilter::attackIndex), "87.05");
}

// Parameter writes, program switches and state loads from another thread
// while blocks run (mainly for the thread sanitizer build).
TEST (CompressorStage, WritesWhileProcessing)
{
    auto c = makeLimiterStage();
    juce::MemoryBlock state;
    c->getStateInformation (state);
    std::atomic<bool> done { false };

    // The writer loops until done is set: it writes random parameters and now and then switches
    // program or reloads the saved state.
    std::thread writer ([&]
    {
        juce::Random random (99);

        while (! done.load())
        {
            const int index = random.nextInt (CompressorFilter::numParameters);

            // Bypass and level are left out of the random writes.
            if (index != CompressorFilter::bypassIndex && index != CompressorFilter::levelIndex)
                c->setParameter (index, random.nextFloat());

            if (random.nextInt (50) == 0)
                c->setCurrentProgram (random.nextInt (CompressorFilter::numPrograms));

            if (random.nextInt (50) == 0)
                c->setStateInformation (state.getData(), (int) state.getSize());
        }
    });

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    bool finite = true;

    for (int block = 0; block < 2000; ++block)
    {
        // The block offset keeps each sine continuous across blocks.
        fillSine (buffer, 0, 440.0, 1.5f, block * 256);
        fillSine (buffer, 1, 660.0, 1.5f, block * 256);
        c->processBlock (buffer, midi);
        // Finiteness is gathered over all blocks and checked only after the writer has joined.
        finite = finite && allFinite (buffer);
        (void) c->getGrMeter();
    }

    // Setting done ends the writer loop, and join waits for it before the result is checked.
    done = true;
    writer.join();
    EXPECT_TRUE (finite);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
