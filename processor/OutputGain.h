#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "processor/AutoGain.h"
#include "processor/SmoothingGlide.h"

// The output gain (parameter 1): who sets it, and when.
//
// Hosts and the window write Threshold, Ceiling and AutoGain from any thread
// and in any order, and may write Gain itself (automation, a restored
// project). Worked out by each writer, the gain depended on the order of the
// writes and two writers could leave it inconsistent. So it is derived in
// one place, settle(), from the three values found there, when they differ
// from those found last time and no Gain write came in since: by the audio
// thread at the start of each block, and by the message thread while no
// audio runs. A Gain written in the same block therefore always wins,
// whatever the host's order of delivery, and a project's values restored in
// any order keep its Gain. Only one thread settles at a time, and it reads
// the three controls only once it holds that right: a restore, which takes
// the same right after storing its values, never lands between the reading
// and the settling (where it was overwritten by a gain derived from the
// controls read before it). The audio thread never waits: when another
// thread is settling, its block runs with the threshold and the gain of its
// last block, a pair that belongs together, and settles at the next one.
//
// A host's write and the audio thread's derivation meet in one atomic word
// (the gain and a count of Gain writes): a derivation is stored only if no
// write came in after the block began, so neither can undo the other.
//
// Hosts echo the announced gain back as a Gain write, sometimes blocks
// later. A write of a value derived or announced since the host's last own
// write is such an echo: it is not a host's setting and does not count.
class OutputGain
{
public:
    struct Controls
    {
        float threshold = 0.005f, ceiling = 0.005f;
        bool autoGain = true;
        bool operator== (const Controls& o) const noexcept
        {
            return threshold == o.threshold && ceiling == o.ceiling && autoGain == o.autoGain;
        }
        bool operator!= (const Controls& o) const noexcept { return ! operator== (o); }
    };

    OutputGain (float initialGain, Controls initial) noexcept;

    // A host's or the window's write of Gain, from any thread. Returns false
    // when it changes nothing: the gain it already is, or an echo.
    bool write (float value) noexcept;
    // A restored project: its Gain goes with the controls it was saved with,
    // which count as settled, so only what is written after them moves the
    // gain. Not on the audio thread (it may wait for a settle to finish).
    void restore (float value, Controls restored) noexcept;
    // Notes a gain told to the host, whose echo is then not the host's own.
    void announced (float value) noexcept;

    // The gain as hosts and the state block read it: what the next block
    // runs with, derivation included. Any thread; changes nothing.
    float current (Controls now) const noexcept;

    // Derives the gain if the controls moved and no Gain write came in since
    // the last settle, and returns the gain with the controls it goes with.
    // `derived` tells whether it changed the gain (the host is then told of
    // it). The controls are read with read() once this thread holds the
    // right to settle; nothing when another thread holds it. Any thread.
    struct Settled
    {
        float gain;
        bool derived;
        Controls controls;
    };
    template <typename Read>
    std::optional<Settled> trySettle (Read&& read) noexcept
    {
        if (settling.exchange (true, std::memory_order_acquire))
            return std::nullopt;
        const Settled s = settleHeld (read());
        settling.store (false, std::memory_order_release);
        return s;
    }

    // The audio thread at the start of every block: the threshold's
    // controls and the gain the block runs with. Settled when it can be;
    // when another thread is settling, the last block's pair again, never
    // new controls with an old gain. Audio thread only.
    template <typename Read>
    Settled forBlock (Read&& read) noexcept
    {
        if (const auto s = trySettle (read))
        {
            lastBlock = *s;
            return *s;
        }
        return { lastBlock.gain, false, lastBlock.controls };
    }

    // The factor parameter value v stands for: 10^(1.5 v - 0.5), the
    // exponent in double, the power in single precision.
    static float linearFor (float value) noexcept
    {
        return std::pow (10.0f, (float) (1.5 * (double) value - 0.5));
    }

    // The new gain when the controls went from `before` to `now` in one
    // block, or nothing. When several moved, the switch comes first (turning
    // auto-gain off returns the gain to 0 dB), then the ceiling, then the
    // threshold, each with the arithmetic of AutoGain.h.
    static std::optional<float> derive (Controls before, Controls now) noexcept;

private:
    static uint64_t pack (float gain, uint32_t writes) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &gain, sizeof (bits));
        return ((uint64_t) bits << 32) | writes;
    }
    static float gainOf (uint64_t word) noexcept
    {
        const auto bits = (uint32_t) (word >> 32);
        float gain;
        std::memcpy (&gain, &bits, sizeof (gain));
        return gain;
    }
    static uint32_t writesOf (uint64_t word) noexcept { return (uint32_t) word; }

    Settled settleHeld (Controls now) noexcept;
    void storeWrite (float value) noexcept;
    bool isEcho (float value, uint32_t writes) const noexcept;

    std::atomic<uint64_t> word;

    // What the audio thread found at its last block start. Atomics only so
    // that current() may read them from other threads.
    std::atomic<float> seenThreshold, seenCeiling;
    std::atomic<bool> seenAutoGain;
    std::atomic<uint32_t> seenWrites { 0 };

    // The gains derived or announced since the last host write, tagged with
    // the write count of their time: a host write makes them all stale.
    static constexpr int remembered = 8;
    void remember (float gain, uint32_t writes) noexcept;
    std::atomic<uint64_t> toldGains[remembered] {};
    std::atomic<uint32_t> nextTold { 0 };
    std::atomic<bool> settling { false };
    // What the audio thread's last block ran with (audio thread only).
    Settled lastBlock;
};

// Moves the applied output gain to a new value at the pace the look-ahead
// smoothing moves the limiter's own gain, so that no gain change makes an
// over and none clicks.
//
// A threshold lowered with auto-gain on raises the output gain by exactly
// what the lower threshold takes off, but the reduction arrives over the
// look-ahead (the target gains pass two moving averages of M samples) while
// a gain applied at once would arrive in full: peaks leaving the line in
// between came out up to the full step over the ceiling. Here 1/G passes two
// moving averages of the same length, started on the same sample as the new
// threshold's targets, and the applied gain is the reciprocal. With
// auto-gain, threshold x gain is the ceiling for every sample, so the
// smoothed target times this gain is the ceiling over the held peak at every
// sample of the change: the two move together and the peaks stay at the
// ceiling. A gain or ceiling change alone moves the output within L samples.
//
// With the gain steady the block runs at the gain itself, so the output is
// what it would be without this stage, to the bit; a change settles back to
// the exact new gain once both averages hold nothing else.
class GainRamp
{
public:
    // Allocates for look-ahead stages of up to maxHalfLookahead samples.
    void prepare (int maxHalfLookahead);

    // Start of a block: the gain to move to and the gain computer's M for
    // this block. Returns true when the block runs at one gain throughout,
    // steadyGain(). At a new M (a look-ahead change) a move goes on over
    // the new length from the gain applied last, as the limiter's own
    // smoothing does; the first block after preparation takes the gain at
    // once.
    bool beginBlock (float target, int halfLookahead) noexcept;
    // The same, following the limiter's smoothing: while it glides to a new
    // length, a move takes the same steps sample for sample, so the two
    // stay in proportion through it.
    bool beginBlock (float target, const SmoothingGlide& smoothing) noexcept;
    float steadyGain() const noexcept { return current; }

    // The gains of the next n samples (while not steady).
    void fill (float* gains, int n) noexcept;

private:
    void push (double inverse) noexcept;
    void glidePush (double inverse) noexcept;
    void leaveGlide() noexcept;

    juce::HeapBlock<double> first, second;
    double sumFirst = 0.0, sumSecond = 0.0;
    int capacity = 0, half = 0, pos = 0;
    double inverseHalf = 1.0;
    float current = 1.0f;     // the gain in force when steady
    float moving = 1.0f;      // the gain being moved to
    float applied = 1.0f;     // the gain of the last sample
    int remaining = 0;        // samples until the averages hold only `moving`
    bool primed = false;
    // While the limiter's smoothing glides: its steps, and the averages laid
    // out as its rings are.
    SmoothingGlide glide;
    juce::HeapBlock<int> glideOrigins;
    bool gliding = false;
};
