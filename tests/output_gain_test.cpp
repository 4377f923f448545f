// Who sets the output gain and when: restores in any order, writes from two
// threads at once, and hosts echoing the announced gain back.

#include "processor/LimiterFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
// One block of silence: the audio thread's turn to settle the gain.
void runBlock (LimiterFilter& p, int samples = 0)
{
    juce::AudioBuffer<float> buffer (2, samples);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

float ruleOn (float threshold, float ceiling)
{
    return (float) (((double) threshold - (double) ceiling + 0.5) / 1.5);
}
} // namespace

// A project's 19 values written back into a fresh instance, in index order,
// in reverse and in random orders, give the Gain it was saved with: with
// auto-gain on and off, with the Gain following the rule or set on its own,
// from a state block of this build (which carries the values) and of older
// builds (which do not: only the host's writes restore them).
TEST (OutputGainRestore, EveryOrderOfRestoringTheValuesGivesTheSavedGain)
{
    struct Saved { const char* what; std::vector<std::pair<int, float>> settings; };
    const Saved projects[] = {
        { "auto-gain on, gain from the rule", { { 0, 0.5f }, { 15, 0.1f } } },
        { "auto-gain on, gain automated on its own", { { 0, 0.4f }, { 15, 0.05f }, { 1, 0.2f } } },
        { "auto-gain off, +3 dB set by the host", { { 7, 0.0f }, { 15, 0.3f }, { 0, 0.25f }, { 1, 0.43333334f } } },
        { "auto-gain off, 0 dB from the switch", { { 15, 0.05f }, { 0, 0.3f }, { 7, 0.0f } } },
        { "auto-gain off, gain from the ceiling", { { 7, 0.0f }, { 0, 0.3f }, { 15, 0.2f } } },
    };

    std::mt19937 random (22);
    for (const auto& project : projects)
    {
        // The project as a user made it: one change per block.
        LimiterFilter source;
        source.prepareToPlay (44100.0, 64);
        for (auto [index, value] : project.settings)
        {
            source.setParameter (index, value);
            runBlock (source);
        }
        const float savedGain = source.getParameter (LimiterFilter::gainIndex);
        juce::MemoryBlock state;
        source.getStateInformation (state);
        float values[LimiterFilter::numParameters];
        for (int i = 0; i < LimiterFilter::numParameters; ++i)
            values[i] = source.getParameter (i);

        std::vector<std::vector<int>> orders;
        orders.emplace_back (LimiterFilter::numParameters);
        std::iota (orders[0].begin(), orders[0].end(), 0);
        orders.emplace_back (orders[0].rbegin(), orders[0].rend());
        for (int k = 0; k < 40; ++k)
        {
            orders.push_back (orders[0]);
            std::shuffle (orders.back().begin(), orders.back().end(), random);
        }

        for (bool withState : { true, false })
            for (const auto& order : orders)
            {
                SCOPED_TRACE (testing::Message() << project.what << (withState ? ", this build's state" : ", older build's state")
                                                 << ", first written " << order[0]);
                LimiterFilter restored;
                restored.prepareToPlay (44100.0, 64);
                if (withState)
                    restored.setStateInformation (state.getData(), (int) state.getSize());
                for (int index : order)
                    restored.setParameter (index, values[index]);
                EXPECT_EQ (restored.getParameter (LimiterFilter::gainIndex), savedGain);
                runBlock (restored);
                EXPECT_EQ (restored.getParameter (LimiterFilter::gainIndex), savedGain);
                restored.announcePendingChanges();
                EXPECT_EQ (restored.getParameter (LimiterFilter::gainIndex), savedGain);
            }
    }
}

// Gain and Threshold written in one block: the written Gain wins in either
// order, and the next threshold alone derives the gain again.
TEST (OutputGainRestore, AGainWrittenInTheSameBlockWins)
{
    for (bool gainFirst : { true, false })
    {
        LimiterFilter p;
        p.prepareToPlay (44100.0, 64);
        runBlock (p);
        if (gainFirst)
            p.setParameter (LimiterFilter::gainIndex, 0.6f);
        p.setParameter (LimiterFilter::thresholdIndex, 0.3f);
        if (! gainFirst)
            p.setParameter (LimiterFilter::gainIndex, 0.6f);
        runBlock (p);
        EXPECT_EQ (p.getParameter (LimiterFilter::gainIndex), 0.6f) << gainFirst;
        p.setParameter (LimiterFilter::thresholdIndex, 0.4f);
        runBlock (p);
        EXPECT_EQ (p.getParameter (LimiterFilter::gainIndex), ruleOn (0.4f, 0.005f)) << gainFirst;
    }
}

// A host echoes each announced gain back as a Gain write, sometimes after a
// newer threshold has derived another (VST3 hosts clamp it to 0..1): the
// echo changes nothing, even in the block of a new threshold. A host's own
// Gain write still counts.
TEST (OutputGainEcho, ALateEchoCannotUndoANewerDerivation)
{
    LimiterFilter p;
    p.prepareToPlay (44100.0, 64);
    p.setParameter (LimiterFilter::ceilingIndex, 0.9f);   // far under the threshold: gains below 0
    runBlock (p);
    const float first = p.getParameter (LimiterFilter::gainIndex);
    ASSERT_LT (first, 0.0f);
    p.setParameter (LimiterFilter::thresholdIndex, 0.5f);
    runBlock (p);
    const float second = p.getParameter (LimiterFilter::gainIndex);
    ASSERT_EQ (second, ruleOn (0.5f, 0.9f));

    for (float echo : { first, 0.0f, second })
    {
        p.setParameter (LimiterFilter::gainIndex, echo);
        runBlock (p);
        EXPECT_EQ (p.getParameter (LimiterFilter::gainIndex), second) << echo;
    }

    // An echo arriving with a new threshold: the threshold sets the gain.
    p.setParameter (LimiterFilter::gainIndex, first);
    p.setParameter (LimiterFilter::thresholdIndex, 0.7f);
    runBlock (p);
    EXPECT_EQ (p.getParameter (LimiterFilter::gainIndex), ruleOn (0.7f, 0.9f));

    p.setParameter (LimiterFilter::gainIndex, 0.55f);
    runBlock (p);
    EXPECT_EQ (p.getParameter (LimiterFilter::gainIndex), 0.55f);
}

// Two threads write Threshold and Ceiling (or Threshold and AutoGain) at
// once while the audio thread runs a block: once they are done and a block
// has run, the gain is the rule's for the values that stayed, every round.
TEST (OutputGainThreads, TwoWritersNeverLeaveAnInconsistentGain)
{
    constexpr int rounds = 1000000;
    for (int second : { (int) LimiterFilter::ceilingIndex, (int) LimiterFilter::autoGainIndex })
    {
        LimiterFilter p;
        p.prepareToPlay (44100.0, 64);
        std::atomic<int> round { 0 }, done { 0 };
        std::atomic<bool> stop { false };
        auto writer = [&] (int index)
        {
            std::mt19937 random ((unsigned) index);
            std::uniform_real_distribution<float> value (0.0f, 1.0f);
            for (int seen = 0;;)
            {
                int now;
                while ((now = round.load()) == seen && ! stop.load())
                    std::this_thread::yield();
                if (stop.load())
                    return;
                seen = now;
                const float v = value (random);
                p.setParameter (index, index == LimiterFilter::autoGainIndex ? (v < 0.5f ? 0.0f : 1.0f) : v);
                done.fetch_add (1);
            }
        };
        std::thread a (writer, (int) LimiterFilter::thresholdIndex), b (writer, second);

        int inconsistent = 0;
        for (int r = 1; r <= rounds; ++r)
        {
            done.store (0);
            round.store (r);
            runBlock (p);          // racing the two writes
            while (done.load() < 2)
                std::this_thread::yield();
            runBlock (p);
            const float t = p.getParameter (LimiterFilter::thresholdIndex);
            const float c = p.getParameter (LimiterFilter::ceilingIndex);
            const float g = p.getParameter (LimiterFilter::gainIndex);
            const bool on = p.getParameter (LimiterFilter::autoGainIndex) == 1.0f;
            // On: the rule (the switch's single-precision subtraction may
            // differ in the last place). Off: 0 dB from the switch.
            const bool consistent = on ? std::abs (g - ruleOn (t, c)) <= 1.0e-6f : g == 1.0f / 3.0f;
            inconsistent += consistent ? 0 : 1;
        }
        stop.store (true);
        a.join();
        b.join();
        EXPECT_EQ (inconsistent, 0) << "second writer: parameter " << second;
    }
}

// The ramp leaves a steady gain exact, reaches a new one exactly, moves
// monotonically between, and takes the new look-ahead's length at once.
TEST (GainRampTest, MovesOverTheLookaheadAndSettlesExactly)
{
    GainRamp ramp;
    ramp.prepare (110);
    EXPECT_TRUE (ramp.beginBlock (0.7f, 22));
    EXPECT_EQ (ramp.steadyGain(), 0.7f);
    EXPECT_TRUE (ramp.beginBlock (0.7f, 22));

    EXPECT_FALSE (ramp.beginBlock (1.4f, 22));
    std::vector<float> gains (64);
    ramp.fill (gains.data(), 64);
    for (int i = 1; i < 43; ++i)
        EXPECT_GE (gains[(size_t) i], gains[(size_t) i - 1]) << i;
    EXPECT_GT (gains[0], 0.7f);
    EXPECT_LT (gains[41], 1.4f);
    for (int i = 42; i < 64; ++i)
        EXPECT_EQ (gains[(size_t) i], 1.4f) << i;   // 2M - 1 samples on: exactly the new gain
    EXPECT_TRUE (ramp.beginBlock (1.4f, 22));

    // Half way through a move, the look-ahead changes: the new gain at once.
    EXPECT_FALSE (ramp.beginBlock (0.5f, 22));
    ramp.fill (gains.data(), 10);
    EXPECT_TRUE (ramp.beginBlock (0.5f, 55));
    EXPECT_EQ (ramp.steadyGain(), 0.5f);
    // A gain of zero or beyond float is taken at once, never averaged.
    EXPECT_TRUE (ramp.beginBlock (0.0f, 55));
    EXPECT_TRUE (ramp.beginBlock (INFINITY, 55));
    EXPECT_TRUE (ramp.beginBlock (0.5f, 55));
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
