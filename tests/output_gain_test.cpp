// Who sets the output gain and when: restores in any order, restores and
// writes landing at every point of a block's start, and hosts echoing the
// announced gain back.

#include "processor/LimiterFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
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

namespace
{
// The three controls as the processor keeps them, written and read by hand.
struct Knobs
{
    std::atomic<float> threshold { 0.005f }, ceiling { 0.005f };
    std::atomic<bool> autoGain { true };

    OutputGain::Controls read() const { return { threshold.load(), ceiling.load(), autoGain.load() }; }
    void set (OutputGain::Controls c)
    {
        threshold = c.threshold;
        ceiling = c.ceiling;
        autoGain = c.autoGain;
    }
};

// One thread's signal to another, waited for.
struct Latch
{
    std::atomic<bool> up { false };
    void raise() { up.store (true); }
    void wait() const
    {
        while (! up.load())
            std::this_thread::yield();
    }
};

bool followsTheRule (float gain, OutputGain::Controls c)
{
    // On: the rule (the switch's single-precision subtraction may differ in
    // the last place). Off: 0 dB from the switch, or the ceiling's own
    // gain once the ceiling moved after it.
    return c.autoGain ? std::abs (gain - ruleOn (c.threshold, c.ceiling)) <= 1.0e-6f
                      : gain == 1.0f / 3.0f || gain == (float) ((0.5 - (double) c.ceiling) / 1.5);
}

// Where, against the audio thread's settle at the start of a block,
// another thread's action lands: before it, while the block reads the
// controls (the action starts after the reading and waits for the right to
// settle where it needs it), or after it.
enum class Moment { before, whileReading, after };
const Moment allMoments[] = { Moment::before, Moment::whileReading, Moment::after };
const char* nameOf (Moment p) { return p == Moment::before ? "before" : p == Moment::whileReading ? "while reading" : "after"; }

// Another thread's action: its stores, then what it does holding the right
// to settle (a restore), if anything.
struct Action
{
    Moment point;
    std::function<void()> stores, settles = {};
};

// One block start of the audio thread with the actions landing at their
// points. While the block reads the controls, the other thread runs the
// action's stores to the end and waits for the right to settle (held by the
// block) for the rest.
OutputGain::Settled blockWith (OutputGain& gain, Knobs& knobs, const std::vector<Action>& actions)
{
    auto runAll = [] (const Action& a)
    {
        a.stores();
        if (a.settles)
            a.settles();
    };
    for (const auto& a : actions)
        if (a.point == Moment::before)
            runAll (a);
    std::vector<std::thread> others;
    const auto settled = gain.forBlock ([&]
    {
        const auto read = knobs.read();
        for (const auto& a : actions)
            if (a.point == Moment::whileReading)
            {
                Latch stored;
                others.emplace_back ([&a, &stored]
                {
                    a.stores();
                    stored.raise();
                    if (a.settles)
                        a.settles();
                });
                stored.wait();
            }
        return read;
    });
    for (auto& t : others)
        t.join();
    for (const auto& a : actions)
        if (a.point == Moment::after)
            runAll (a);
    return settled;
}
} // namespace

// A project restored at any point of a block's start keeps its Gain: the
// block reads the controls only once it may settle, so the restore, which
// stores its values and then takes the same right, lands before or after
// the settle, never between the reading and the settling. A threshold moved
// just before and not yet settled is what a settle between them would have
// derived the gain from. (So it did: saved 0.6 with auto-gain on ended at
// 0.5, 0.7 with auto-gain off at 1/3.)
TEST (OutputGainInterleaving, ARestoreAtAnyPointOfABlockStartKeepsItsGain)
{
    struct Project { float gain; OutputGain::Controls controls; };
    const Project projects[] = { { 0.6f, { 0.3f, 0.1f, true } }, { 0.7f, { 0.4f, 0.2f, false } } };
    for (const auto& project : projects)
        for (Moment point : allMoments)
        {
            OutputGain gain (1.0f / 3.0f, {});
            Knobs knobs;
            knobs.threshold = 0.2f;
            const Action restore { point, [&] { knobs.set (project.controls); },
                                   [&] { gain.restore (project.gain, knobs.read()); } };
            blockWith (gain, knobs, { restore });
            const auto next = gain.forBlock ([&] { return knobs.read(); });
            EXPECT_EQ (next.gain, project.gain) << "restore " << nameOf (point) << ", saved " << project.gain;
            EXPECT_EQ (gain.current (knobs.read()), project.gain);
        }
}

// The message thread settles (no audio ran since its last tick) just as a
// block starts with the threshold raised 6 dB, auto-gain on: the block
// cannot settle and runs with the threshold and the gain of the block before
// it, never the new threshold with the old gain, which put it 6 dB over;
// the next block runs with both new.
TEST (OutputGainInterleaving, ABlockThatCannotSettleRunsTheLastPair)
{
    OutputGain gain (1.0f / 3.0f, {});
    Knobs knobs;
    knobs.set ({ 0.3f, 0.05f, true });
    const auto first = gain.forBlock ([&] { return knobs.read(); });
    ASSERT_TRUE (followsTheRule (first.gain, first.controls));
    knobs.threshold = 0.0f;

    Latch reading, release;
    std::thread message ([&]
    {
        gain.trySettle ([&]
        {
            reading.raise();
            release.wait();
            return knobs.read();
        });
    });
    reading.wait();
    const auto blocked = gain.forBlock ([&] { return knobs.read(); });
    release.raise();
    message.join();
    EXPECT_FALSE (gain.trySettle ([&] { return knobs.read(); })->derived);   // the message thread's settle stood
    EXPECT_EQ (blocked.controls.threshold, 0.3f);
    EXPECT_EQ (blocked.gain, first.gain);

    const auto next = gain.forBlock ([&] { return knobs.read(); });
    EXPECT_EQ (next.controls.threshold, 0.0f);
    EXPECT_TRUE (followsTheRule (next.gain, next.controls));
}

// Two writers, Threshold with Ceiling or with AutoGain, each landing before,
// while or after a block reads the controls: once a block has run after
// both, the gain is the rule's for the values that stayed. (Each of the
// nine orders once, where a run of 2 x 10^6 random rounds met them by
// chance.)
TEST (OutputGainInterleaving, TwoWritersAtAnyPointLeaveAConsistentGain)
{
    const OutputGain::Controls start { 0.3f, 0.1f, true };
    struct Second { const char* what; std::function<void (Knobs&)> write; };
    const Second seconds[] = {
        { "ceiling", [] (Knobs& k) { k.ceiling = 0.25f; } },
        { "auto-gain off", [] (Knobs& k) { k.autoGain = false; } },
        { "auto-gain on", [] (Knobs& k) { k.autoGain = true; } },
    };
    for (const auto& second : seconds)
        for (bool startOn : { true, false })
            for (Moment first : allMoments)
                for (Moment other : allMoments)
                {
                    OutputGain gain (1.0f / 3.0f, {});
                    Knobs knobs;
                    knobs.set ({ start.threshold, start.ceiling, startOn });
                    gain.forBlock ([&] { return knobs.read(); });
                    blockWith (gain, knobs, { { first, [&] { knobs.threshold = 0.45f; } },
                                              { other, [&] { second.write (knobs); } } });
                    const auto next = gain.forBlock ([&] { return knobs.read(); });
                    EXPECT_TRUE (followsTheRule (next.gain, knobs.read()))
                        << "threshold " << nameOf (first) << ", " << second.what << " " << nameOf (other)
                        << ", auto-gain " << (startOn ? "on" : "off") << " before: gain " << next.gain;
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

    // Half way through a move, the look-ahead changes: the move starts
    // again from the gain it reached, over the new length, and never jumps.
    EXPECT_FALSE (ramp.beginBlock (0.5f, 22));
    ramp.fill (gains.data(), 10);
    const float reached = gains[9];
    EXPECT_FALSE (ramp.beginBlock (0.5f, 55));
    std::vector<float> slower (109);
    ramp.fill (slower.data(), 109);
    EXPECT_LE (slower[0], reached);
    EXPECT_GT (slower[0], reached * 0.99f);
    for (int i = 1; i < 109; ++i)
        EXPECT_LE (slower[(size_t) i], slower[(size_t) i - 1]) << i;
    EXPECT_EQ (slower[108], 0.5f);   // 2M - 1 samples on
    EXPECT_TRUE (ramp.beginBlock (0.5f, 55));
    EXPECT_EQ (ramp.steadyGain(), 0.5f);
    // A gain of zero or beyond float is taken at once, never averaged.
    EXPECT_TRUE (ramp.beginBlock (0.0f, 55));
    EXPECT_TRUE (ramp.beginBlock (INFINITY, 55));
    EXPECT_TRUE (ramp.beginBlock (0.5f, 55));
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
