#include "processor/LimiterFilter.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
using allocation_counter::armed;
using allocation_counter::allocationsWhileArmed;
} // namespace

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

TEST (LimiterRealtime, ProcessBlockNeverAllocates)
{
    LimiterFilter p;
    p.prepareToPlay (48000.0, 1024);
    p.setParameter (0, 0.5f);
    juce::AudioBuffer<float> stereo (2, 1024), mono (1, 1024);
    juce::MidiBuffer midi;
    for (int i = 0; i < 1024; ++i)
    {
        stereo.setSample (0, i, std::sin (0.05f * (float) i));
        stereo.setSample (1, i, 0.5f * std::sin (0.03f * (float) i));
        mono.setSample (0, i, std::sin (0.07f * (float) i));
    }

    // Every path: linked, unlinked, mono, dither, a look-ahead change.
    allocationsWhileArmed = 0;
    for (int round = 0; round < 4; ++round)
    {
        p.setParameter (17, round % 2 == 0 ? 1.0f : 0.0f);
        p.setParameter (8, round < 2 ? 0.0f : 6.0f / 9.9f);
        p.setParameter (18, 0.2f + 0.2f * (float) round);
        armed = true;
        p.processBlock (stereo, midi);
        p.processBlock (mono, midi);
        armed = false;
    }
    EXPECT_EQ (allocationsWhileArmed.load(), 0);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
