// Projects saved by earlier builds: each fixture is a state block as such a
// build wrote it, with what that build then held and heard (its parameter
// values, its true-peak switch, and a fingerprint of its output for a fixed
// stimulus). Loaded into this build, each must hold and sound the same, to
// the bit.
//
// The fixtures are made by the DISABLED_ writer below, run in the older
// build: see tests/fixtures/states/README.

#include "processor/LimiterFilter.h"

#include "tests/hosting/RenderJob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
const juce::File stateFixtures = juce::File (VELTRANE_SOURCE_DIR).getChildFile ("tests/fixtures/states");

// The settings the fixtures were made with, as a user would have made them.
struct FixtureSettings
{
    const char* name;
    std::function<void (LimiterFilter&)> apply;
};

const FixtureSettings fixtureSettings[] = {
    { "default", [] (LimiterFilter&) {} },
    { "mastering-true-peak", [] (LimiterFilter& p)
      {
          const std::pair<int, float> writes[] = { { 0, 0.3f }, { 15, 0.05f }, { 13, 0.7f }, { 14, 0.45f },
                                                   { 18, 0.6f }, { 17, 0.0f }, { 8, 2.0f / 9.9f }, { 16, 1.0f } };
          for (auto [index, value] : writes)
              p.setParameter (index, value);
          p.setTruePeak (true);
          p.getPanelSettings().setOpen (true);
          p.getPanelSettings().setTarget (1);
      } },
    { "fixed-gain-sample-peak", [] (LimiterFilter& p)
      {
          const std::pair<int, float> writes[] = { { 7, 0.0f }, { 0, 0.5f }, { 15, 0.1f }, { 1, 0.4f },
                                                   { 18, 1.0f }, { 13, 0.25f }, { 14, 1.0f } };
          for (auto [index, value] : writes)
              p.setParameter (index, value);
      } },
};

// FNV-1a over the bits of every output sample: any change in any sample
// changes it.
uint64_t fingerprint (const juce::AudioBuffer<float>& audio)
{
    uint64_t h = 1469598103934665603ull;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, audio.getReadPointer (c) + i, sizeof (bits));
            for (int b = 0; b < 4; ++b)
            {
                h ^= (bits >> (8 * b)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    return h;
}

// A fresh processor given the block, then the hosting checks' stimulus.
juce::AudioBuffer<float> renderRestored (const juce::MemoryBlock& block)
{
    LimiterFilter p;
    p.setStateInformation (block.getData(), (int) block.getSize());
    hosting::RenderJob job;
    const auto input = hosting::makeStimulus (job);
    p.prepareToPlay (job.sampleRate, job.blockSize);
    juce::AudioBuffer<float> out (job.channels, job.numSamples);
    juce::AudioBuffer<float> buffer (job.channels, job.blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < job.numSamples; start += job.blockSize)
    {
        const int n = std::min (job.blockSize, job.numSamples - start);
        buffer.setSize (job.channels, n, false, false, true);
        for (int c = 0; c < job.channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);
        p.processBlock (buffer, midi);
        for (int c = 0; c < job.channels; ++c)
            out.copyFrom (c, start, buffer, c, 0, n);
    }
    return out;
}

juce::String describe (LimiterFilter& p, const juce::AudioBuffer<float>& rendered)
{
    juce::String note;
    note << "fingerprint " << juce::String::toHexString ((juce::int64) fingerprint (rendered)) << "\n";
    note << "truepeak " << (p.isTruePeak() ? 1 : 0) << "\n";
    note << "panel " << (p.getPanelSettings().isOpen() ? 1 : 0) << " " << p.getPanelSettings().getTarget() << "\n";
    for (int i = 0; i < 19; ++i)
    {
        char value[32];
        std::snprintf (value, sizeof (value), "%.9g", (double) p.getParameter (i));
        note << "parameter " << i << " " << value << "\n";
    }
    return note;
}
} // namespace

// Run in the older build: writes <name>.bin (the block) and <name>.txt
// (what a processor restored from it held and heard).
TEST (StoredStateFixtures, DISABLED_WriteFromThisBuild)
{
    ASSERT_TRUE (stateFixtures.createDirectory());
    for (const auto& f : fixtureSettings)
    {
        juce::MemoryBlock block;
        {
            LimiterFilter source;
            f.apply (source);
            source.getStateInformation (block);
        }
        ASSERT_TRUE (stateFixtures.getChildFile (juce::String (f.name) + ".bin").replaceWithData (block.getData(), block.getSize()));
        LimiterFilter restored;
        restored.setStateInformation (block.getData(), (int) block.getSize());
        const auto rendered = renderRestored (block);
        ASSERT_TRUE (stateFixtures.getChildFile (juce::String (f.name) + ".txt").replaceWithText (describe (restored, rendered), false, false, "\n"));
    }
}

TEST (StoredStateFixtures, OlderBlocksLoadWithTheSameValuesAndTheSameSound)
{
    int checked = 0;
    for (const auto& f : fixtureSettings)
    {
        SCOPED_TRACE (f.name);
        juce::MemoryBlock block;
        if (! stateFixtures.getChildFile (juce::String (f.name) + ".bin").loadFileAsData (block))
        {
            ADD_FAILURE() << "fixture missing";
            continue;
        }
        LimiterFilter restored;
        restored.setStateInformation (block.getData(), (int) block.getSize());
        const auto rendered = renderRestored (block);
        EXPECT_EQ (describe (restored, rendered).toStdString(),
                   stateFixtures.getChildFile (juce::String (f.name) + ".txt").loadFileAsString().removeCharacters ("\r").toStdString());
        ++checked;
    }
    EXPECT_EQ (checked, (int) std::size (fixtureSettings));
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
