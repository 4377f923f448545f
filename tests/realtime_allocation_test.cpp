#include "processor/LimiterFilter.h"

#include "tests/editor_test_support.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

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

    // Every path: linked, unlinked, mono, dither, a look-ahead change,
    // true-peak mode switched on (priming its filter and detector, with and
    // without a look-ahead change) and off; the last rounds also hand their
    // output to an attached loudness panel.
    allocationsWhileArmed = 0;
    for (int round = 0; round < 6; ++round)
    {
        if (round == 4)
            p.getAnalysisFeed().attach();
        p.setParameter (17, round % 2 == 0 ? 1.0f : 0.0f);
        p.setParameter (8, round < 2 ? 0.0f : 6.0f / 9.9f);
        p.setParameter (18, 0.2f + 0.2f * (float) round);
        p.setTruePeak (round % 3 != 0);
        armed = true;
        p.processBlock (stereo, midi);
        p.processBlock (mono, midi);
        armed = false;
    }
    EXPECT_EQ (allocationsWhileArmed.load(), 0);
}

// VST3 and LV2 hosts deliver automation on the audio thread. With the
// window open, a thread other than the message thread writes every
// parameter between blocks while the message loop runs: neither the writes
// nor the blocks may lock or allocate, and the window still follows.
// With the loudness panel open as well, the window's timer drains what the
// audio thread hands over while the blocks run.
TEST (LimiterRealtime, AutomationOnTheAudioThreadNeitherLocksNorAllocatesWithTheWindowOpen)
{
  for (bool panelOpen : { false, true })
  {
    SCOPED_TRACE (panelOpen ? "loudness panel open" : "loudness panel closed");
    editortest::Window window;
    auto& p = *window.filter;
    if (panelOpen)
        window.find<juce::TextButton> ("LoudnessButton").setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (p.getAnalysisFeed().isAttached(), panelOpen);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Threshold, Attack and Release also reach the pre-stage, whose own
    // hand-over is not covered here.
    const int indices[] = { 1, 2, 3, 7, 8, 11, 12, 15, 16, 17, 18 };

    allocationsWhileArmed = 0;
    lock_counter::locksWhileArmed = 0;
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        for (int round = 0; round < 100; ++round)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (0, i, std::sin (0.05f * (float) i)), buffer.setSample (1, i, 0.0f);
            armed = lock_counter::armed = true;
            for (int index : indices)
                p.setParameter (index, 0.2f + 0.002f * (float) round);
            p.processBlock (buffer, midi);
            armed = lock_counter::armed = false;
            // Time for the message thread to deliver anything posted.
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        done = true;
    });
    while (! done)
        editortest::pumpMessages (5);
    audio.join();

    EXPECT_EQ (allocationsWhileArmed.load(), 0);
    if (lock_counter::available)
    {
        EXPECT_EQ (lock_counter::locksWhileArmed.load(), 0);
    }

    // The window learns of the writes on its next timer tick.
    editortest::pumpMessages (100);
    EXPECT_FLOAT_EQ ((float) window.find<juce::Slider> ("Lookahead").getValue(), p.getParameter (18));
    EXPECT_FLOAT_EQ ((float) window.find<juce::Slider> ("Ceiling").getValue(), p.getParameter (15));
    if (panelOpen)
    {
        EXPECT_GT (p.getLoudnessAnalysis().getColumnCount(), 0);
        EXPECT_EQ (p.getLoudnessAnalysis().getFigures().measuredSamples, 100 * 256);
    }
  }
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
