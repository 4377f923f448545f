/*
 * Tests a bypass that delays the dry signal and fades between paths, and the limiter's own bypass
 * paths. `run` pushes a signal through a callback in cycled block sizes with a per-block bypass
 * flag and gathers the output. `Negate` stands in for the chain, so a processed sample differs
 * from a dry one by its sign. The checks cover bypassed audio being the input delayed, linear
 * fades that can turn mid-fade, bypass surviving a second prepare, the limiter rejoining its
 * processed output exactly with no allocation while `armed` is set, LV2 bypass notices only on
 * change, and unique parameter IDs.
 */
#include "binding/Lv2LimiterFilter.h"
#include "processor/DelayedBypass.h"
#include "processor/LimiterFilter.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <new>
#include <set>

namespace
{
using allocation_counter::armed;
using allocation_counter::allocationsWhileArmed;
} // namespace

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
using Signal = std::vector<std::vector<float>>;

// Channel 0 holds i + 1 and channel 1 holds -(i + 1) / 2, so no sample is zero. A delayed dry
// zero, a negated sample and the input can then never be mistaken for one another: sample 0 is 1
// and -0.5.
Signal ramp (int channels, int length)
{
    Signal s ((size_t) channels, std::vector<float> ((size_t) length));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s[(size_t) c][(size_t) i] = (float) (i + 1) * (c == 0 ? 1.0f : -0.5f);
    return s;
}

// Feeds `in` through `process` in the given block sizes (cycled); bypassed
// says, per block index, whether the host's bypass is on.
template <typename Process>
Signal run (const Signal& in, std::vector<int> blocks, const std::function<bool (int)>& bypassed, Process&& process)
{
    // Starting as a copy of the input gives the output the right shape; every sample is then
    // overwritten block by block.
    Signal out = in;
    const int channels = (int) in.size(), length = (int) in[0].size();
    // A capacity of 4096 is enough for every block size used here. setSize below is asked to avoid
    // reallocating while it stays within this.
    juce::AudioBuffer<float> buffer (channels, 4096);
    for (int start = 0, b = 0; start < length; ++b)
    {
        // Block b takes the size at b modulo the list, trimmed to what remains. With { 512, 7, 300
        // } and 4000 samples the blocks are 512, 7, 300, 512, and so on.
        const int n = std::min (blocks[(size_t) b % blocks.size()], length - start);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, in[(size_t) c].data() + start, n);
        // Bypass is chosen by block index, not by sample position.
        process (buffer, bypassed (b));
        for (int c = 0; c < channels; ++c)
            std::copy_n (buffer.getReadPointer (c), n, out[(size_t) c].begin() + start);
        start += n;
    }
    return out;
}

// A stand-in for the processor: negates, and counts the samples it saw.
struct Negate
{
    // The total sample count the chain processed, used to show the chain keeps running under
    // bypass.
    long seen = 0;
    void operator() (juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            juce::FloatVectorOperations::negate (b.getWritePointer (c), b.getReadPointer (c), b.getNumSamples());
        seen += b.getNumSamples();
    }
};
} // namespace

TEST (DelayedBypass, BypassedAudioIsTheInputDelayedAndTheChainKeepsRunning)
{
    struct Case { int delay, fade, capacity; std::vector<int> blocks; };
    const Case cases[] = {
        { 220, 441, 512, { 512 } },
        { 220, 441, 64, { 512, 7, 300 } }, // host blocks larger than prepared
        { 240, 1, 480, { 1, 2, 3, 100 } }, // blocks shorter than the delay
        { 0, 16, 128, { 128 } },
        { 220, 441, 0, { 700 } },          // a host that announced no block size
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.delay);
        DelayedBypass bypass;
        bypass.prepare (c.delay, c.fade, c.capacity);
        Negate chain;
        const auto in = ramp (2, 4000);
        const auto out = run (in, c.blocks, [] (int b) { return b >= 2; },
                              [&] (auto& buffer, bool on) { bypass.process (buffer, on, chain); });
        // All 4000 samples reached the chain, including those of bypassed blocks.
        EXPECT_EQ (chain.seen, 4000);

        // Bypass starts at block 2, so the first bypassed sample is the sum of the first two block
        // lengths. For { 512, 7, 300 } that is 519, and for { 1, 2, 3, 100 } it is 3.
        int firstBypassed = 0;
        for (int b = 0; b < 2; ++b)
            firstBypassed += std::min (c.blocks[(size_t) b % c.blocks.size()], 4000);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Before bypass the output is the chain's output exactly, with no fade and no delay.
            for (int i = 0; i < firstBypassed; ++i)
                ASSERT_EQ (out[(size_t) ch][(size_t) i], -in[(size_t) ch][(size_t) i]) << i;
            // Once the fade is over, the output is the input c.delay samples late, with zeros
            // before the delay line fills. With delay 0 it is the input itself.
            for (int i = firstBypassed + c.fade; i < 4000; ++i)
                ASSERT_EQ (out[(size_t) ch][(size_t) i], i >= c.delay ? in[(size_t) ch][(size_t) (i - c.delay)] : 0.0f) << i;
        }
    }
}

TEST (DelayedBypass, SwitchingFadesLinearlyBothWaysAndCanTurnMidFade)
{
    DelayedBypass bypass;
    const int fade = 100, delay = 10;
    bypass.prepare (delay, fade, 64);
    Negate chain;
    const int length = 1000;
    Signal in (1, std::vector<float> ((size_t) length, 1.0f));
    // On at block 2 (sample 128), off again at block 3 (sample 192), mid-fade.
    const auto out = run (in, { 64 }, [] (int b) { return b == 2; },
                          [&] (auto& buffer, bool on) { bypass.process (buffer, on, chain); });

    // Processed is -1, dry is +1: the output tells the fade position.
    auto expectedWet = [&] (int i)
    {
        // Wet weight 1 means fully processed. Up to sample 127 only the chain is heard.
        if (i < 128) return 1.0f;
        // From sample 128 the wet weight falls by 1/fade per sample, reaching (100 - 64) / 100 =
        // 0.36 at sample 191.
        if (i < 192) return (float) (fade - (i - 127)) / (float) fade;
        // The fade reverses where it stood: 0.37 at sample 192, back to 1 at sample 255, and held
        // there. The dry delay of 10 samples is full of ones long before sample 128.
        return std::min (1.0f, (float) (fade - 64 + (i - 191)) / (float) fade);
    };
    for (int i = 0; i < length; ++i)
        ASSERT_NEAR (out[0][(size_t) i], -1.0f * expectedWet (i) + 1.0f * (1.0f - expectedWet (i)), 1.0e-6f) << i;
}

TEST (DelayedBypass, PreparingAgainKeepsABypassedPlugInBypassed)
{
    DelayedBypass bypass;
    bypass.prepare (4, 8, 32);
    Negate chain;
    juce::AudioBuffer<float> b (1, 32);
    for (int round = 0; round < 2; ++round)
    {
        // Two bypassed blocks of 32 samples complete the 8-sample fade, so the bypass is fully dry
        // before the second prepare.
        b.clear();
        bypass.process (b, true, chain);
    }
    // Preparing again with a longer delay keeps the bypass state but replaces the delay line.
    bypass.prepare (6, 8, 32);
    for (int i = 0; i < 32; ++i)
        b.setSample (0, i, 1.0f);
    // No fade follows the prepare: the output is dry at once.
    bypass.process (b, true, chain);
    // Dry from the first sample: the new line's six zeros, then the input.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (b.getSample (0, i), i < 6 ? 0.0f : 1.0f) << i;
}

TEST (LimiterBypass, DelaysByTheReportedLatencyAndRejoinsTheProcessedSignalExactly)
{
    struct Case { double rate; int channels; };
    for (const auto c : { Case { 44100.0, 2 }, Case { 48000.0, 1 }, Case { 96000.0, 2 } })
    {
        SCOPED_TRACE (c.rate);
        const int length = (int) c.rate / 2;
        Signal in ((size_t) c.channels, std::vector<float> ((size_t) length));
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < length; ++i)
                in[(size_t) ch][(size_t) i] = 1.5f * std::sin (0.01f * (float) (i * (ch + 2)));

        LimiterFilter reference, switched;
        reference.prepareToPlay (c.rate, 512);
        switched.prepareToPlay (c.rate, 512);
        // The latency reported is the maximum look-ahead for the rate, not the current look-ahead.
        const int latency = switched.getLatencySamples();
        EXPECT_EQ (latency, LimiterFilter::maxLookaheadFor ((int) c.rate));

        juce::MidiBuffer midi;
        const auto processed = run (in, { 512 }, [] (int) { return false; },
                                    [&] (auto& b, bool) { reference.processBlock (b, midi); });
        // Blocks 10 to 29 are bypassed.
        const int onBlock = 10, offBlock = 30;
        const auto out = run (in, { 512 }, [&] (int b) { return b >= onBlock && b < offBlock; },
                              [&] (auto& b, bool on)
                              {
                                  // Any allocation made inside either process call while this is
                                  // set is counted.
                                  armed = true;
                                  if (on)
                                      switched.processBlockBypassed (b, midi);
                                  else
                                      switched.processBlock (b, midi);
                                  armed = false;
                              });

        // The switch fade lasts 10 ms, which is 441 samples at 44.1 kHz.
        const int fade = (int) (c.rate * 0.01);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Bypassed, the output is the input delayed by exactly the reported latency.
            for (int i = onBlock * 512 + fade; i < offBlock * 512; ++i)
                ASSERT_EQ (out[(size_t) ch][(size_t) i], in[(size_t) ch][(size_t) (i - latency)]) << i;
            // After the fade back, the output matches the never-bypassed processor exactly. This
            // holds because the chain kept processing while bypassed, so its state matches the
            // reference.
            for (int i = offBlock * 512 + fade; i < length; ++i)
                ASSERT_EQ (out[(size_t) ch][(size_t) i], processed[(size_t) ch][(size_t) i]) << i;
        }
    }
    EXPECT_EQ (allocationsWhileArmed.load(), 0);
}

namespace
{
// The LV2 wrapper's block, as the framework's wrapper runs it: with a bypass
// parameter it copies the host's "enabled" port into it before each block;
// without one it picks processBlock or processBlockBypassed by the port.
void runAsLv2Wrapper (juce::AudioProcessor& p, juce::AudioBuffer<float>& b, bool enabled)
{
    juce::MidiBuffer midi;
    // The bypass value is the inverse of the port: an enabled port writes 0.
    if (auto* param = p.getBypassParameter())
    {
        param->setValueNotifyingHost (enabled ? 0.0f : 1.0f);
        p.processBlock (b, midi);
    }
    else if (enabled)
        p.processBlock (b, midi);
    else
        p.processBlockBypassed (b, midi);
}

struct BypassNotices : juce::AudioProcessorListener
{
    int count = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        // Only changes of the bypass parameter count; the bool adds 0 or 1.
        count += index == LimiterFilter::bypassIndex;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

TEST (LimiterBypass, Lv2AnnouncesTheEnabledPortOnlyWhenItChangesAndSoundsTheSame)
{
    const int length = 48000;
    Signal in (2, std::vector<float> ((size_t) length));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            in[(size_t) ch][(size_t) i] = 1.5f * std::sin (0.01f * (float) (i * (ch + 2)));
    // Of the 94 blocks of 512 in 48000 samples, blocks 20 to 49 are bypassed.
    const auto bypassed = [] (int b) { return b >= 20 && b < 50; };

    // A state saved bypassed: the host's port, enabled, has the last word.
    juce::MemoryBlock saved;
    {
        LimiterFilter bypassedOne;
        bypassedOne.setParameter (LimiterFilter::bypassIndex, 1.0f);
        bypassedOne.getStateInformation (saved);
    }
    // The processor with the wrapper writing its bypass parameter: the
    // sound both must make.
    LimiterFilter plain;
    // The state loads as bypassed, but the wrapper writes the enabled port before each block.
    plain.setStateInformation (saved.getData(), (int) saved.getSize());
    plain.prepareToPlay (48000.0, 512);
    const auto expected = run (in, { 512 }, bypassed, [&] (auto& b, bool on) { runAsLv2Wrapper (plain, b, ! on); });

    Lv2LimiterFilter lv2;
    lv2.setStateInformation (saved.getData(), (int) saved.getSize());
    lv2.prepareToPlay (48000.0, 512);
    // Loading the saved state alone leaves the LV2 processor host-bypassed.
    ASSERT_TRUE (lv2.isHostBypassed());
    BypassNotices notices;
    lv2.addListener (&notices);
    const auto out = run (in, { 512 }, bypassed, [&] (auto& b, bool on)
    {
        armed = true;
        runAsLv2Wrapper (lv2, b, ! on);
        armed = false;
    });
    lv2.removeListener (&notices);

    // Three changes: playing at the first block, bypassed, playing again;
    // not one notice in each of the 94 blocks.
    EXPECT_EQ (notices.count, 3);
    // The run ends with the port enabled, so the processor is no longer host-bypassed.
    EXPECT_FALSE (lv2.isHostBypassed());
    // The output must be bit-identical to the wrapper writing the bypass parameter itself.
    EXPECT_TRUE (out == expected);
    EXPECT_EQ (allocationsWhileArmed.load(), 0);
}

TEST (LimiterParameterIds, AreUniqueAndStartWithALetter)
{
    // Hosts that build names from these (LV2) need a letter first.
    LimiterFilter p;
    std::set<juce::String> ids;
    for (int i = 0; i < p.getNumParameters(); ++i)
    {
        const auto id = p.getParameterID (i);
        EXPECT_TRUE (juce::CharacterFunctions::isLetter (id[0])) << id;
        // Each ID ends in the index of its parameter.
        EXPECT_EQ (id.getTrailingIntValue(), i) << id;
        ids.insert (id);
    }
    // The set equals the parameter count only if no two IDs are the same.
    EXPECT_EQ (ids.size(), (size_t) p.getNumParameters());
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Keeps the JUCE framework initialised for the whole test run.
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
