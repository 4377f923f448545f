#pragma once

#include <algorithm>
#include <cstdint>


// How the look-ahead smoothing takes a new length without a step.
//
// The gain is two moving averages of `half` entries each: the first over the
// targets, the second over the first's averages. A gain's span is how far
// back the oldest target it averages lies (2M - 1 samples in steady state).
// A target worked out over a window of W samples covers the samples leaving
// within W of it, so a gain is safe when every target in its span was worked
// out over a window reaching the sample the gain is applied to (steady
// state: W = 2M, span 2M - 1, just enough).
//
// Changing `half` at once steps the gain: a sum gains or loses entries in one
// sample. Here both averages change by one entry a sample instead: they grow
// by keeping their oldest entry, shrink by letting the two oldest go. The
// gain's slope bends where a glide starts and ends, but it never steps.
//   - Shrinking never widens the span past what it was, so it is safe over
//     any window as long as before: the line keeps its length until the span
//     has come down to the new length, and only then is laid shorter.
//   - Growing keeps the oldest target in the span, so the span grows by one
//     a sample while the oldest target stays, and it goes on growing after
//     the averages stop: the second stage's entries written while growing
//     all reach back to that target, and as they pass through it the span
//     rises to 2M' - 1 of the new length. So a longer line is laid first,
//     and the averages grow only once every target from the first stage's
//     oldest on was worked out over a window of 2M' or more.
// An entry written before a shrink step averages more targets than the
// current length; while one is still in the second stage the span can rise
// again later, so neither a growth nor a shorter line nor the steady layout
// is taken up until the last of them has left.
// The span is tracked exactly: each second-stage entry keeps the time of the
// oldest target it averaged.
//
// While gliding the averages live in rings of `capacity` entries, oldest at
// `tail`; all stages share the same shape, so one tail serves them all.
// Steady, the gain computer keeps its own layout (one ring of `half` per
// stage), and this class is idle: WindowTransition moves between the two.
class SmoothingGlide
{
public:
    // Where the next sample's entry goes, which entries leave (-1: none)
    // and the length of each average after it.
    struct Step
    {
        int write, drop, dropAlso, length;
        bool resum;
    };

    void prepare (int* originRing, int ringCapacity, int halfLength, int lineLength) noexcept
    {
        origin = originRing;
        capacity = std::max (1, ringCapacity);
        half = halfLength;
        line = goal = lineLength;
        since = reach();
        olderLine = lineLength;
        active = false;
        lastShrink = clock - (uint32_t) reach();
    }

    // Steady again at once (a line laid anew with its smoothing refilled):
    // the refilled past is made to cover the line it was laid for.
    void restart (int halfLength, int lineLength) noexcept
    {
        half = halfLength;
        line = lineLength;
        since = 0;
        olderLine = lineLength;
        active = false;
    }

    // The gain computer's rings were laid out oldest first from slot 0: the
    // glide takes them over. Their entries are taken as those of a steady
    // smoothing (each first-stage average over `half` targets).
    void begin() noexcept
    {
        tail = 0;
        for (int k = 0; k < half; ++k)
            origin[k] = (int) (clock - (uint32_t) (half - 1 - k) - (uint32_t) (half - 1));
        untilResum = half;
        lastShrink = clock - (uint32_t) reach();
        active = true;
    }

    // The line was laid at a new length. The targets worked out so far keep
    // the window they had; those still within reach of a span set how far a
    // later growth may go.
    void lineLaid (int newLine) noexcept
    {
        olderLine = since >= reach() ? line : std::min (olderLine, line);
        line = newLine;
        since = 0;
    }

    // The past was lowered by position for the line's samples (ease): each
    // entry covers them as far as a steady smoothing of this length would
    // carry it, no further, so a growth waits until every target in the
    // span came after.
    void pastLowered() noexcept
    {
        olderLine = since >= reach() ? 2 * half : std::min (olderLine, 2 * half);
        since = 0;
    }

    // The next sample: grow while the goal is longer and the targets in
    // reach allow it, shrink while it is shorter.
    Step next() noexcept
    {
        int kind = 0;
        if (half > goal / 2)
            kind = -1;
        else if (half < goal / 2 && half < line / 2
                 && growthCovered (growing ? 1 : std::min (goal, line) / 2 - half))
            kind = 1;
        growing = kind > 0;
        ++clock;
        Step s;
        s.write = wrap (tail + half);
        if (kind > 0)
        {
            s.drop = s.dropAlso = -1;
            ++half;
        }
        else if (kind == 0)
        {
            s.drop = tail;
            s.dropAlso = -1;
            tail = wrap (tail + 1);
        }
        else
        {
            s.drop = tail;
            s.dropAlso = wrap (tail + 1);
            tail = wrap (tail + 2);
            --half;
            lastShrink = clock;
        }
        origin[s.write] = (int) (clock - (uint32_t) (half - 1));
        s.length = half;
        if (since < reach())
            ++since;
        s.resum = --untilResum <= 0;
        if (s.resum)
            untilResum = half;
        return s;
    }

    // The same glide over another set of averages (the output gain's
    // ramp), stepping in lockstep from here on: its own copy of the state
    // and of the origins, in `ring` of the same capacity.
    bool mirror (const SmoothingGlide& source, int* ring, int ringCapacity) noexcept
    {
        if (ringCapacity != source.capacity || ring == nullptr)
            return false;
        *this = source;
        origin = ring;
        std::copy (source.origin, source.origin + capacity, ring);
        return true;
    }

    int getCapacity() const noexcept { return capacity; }

    // The sum of a ring's entries, oldest first.
    double sumOf (const double* values) const noexcept
    {
        double sum = 0.0;
        for (int k = 0, i = tail; k < half; ++k, i = wrap (i + 1))
            sum += values[i];
        return sum;
    }

    // How far back the gain of the last sample reaches, in samples.
    int span() const noexcept { return active ? (int) (clock - (uint32_t) origin[tail]) + 1 : 2 * half - 1; }
    bool flushed() const noexcept { return span() <= 2 * half - 1 && longerEntriesGone(); }
    // Whether a shorter line may be laid now: the averages are at its length
    // and no gain, now or later, reaches back further than it covers.
    bool lineMayShorten() const noexcept
    {
        return goal < line && half <= goal / 2 && span() <= goal - 1 && longerEntriesGone();
    }
    bool done() const noexcept { return half == goal / 2 && line == goal && flushed(); }

    int goal = 2;        // the line length asked for (even)
    int half = 1;        // each average's length now
    int line = 2;        // the line's length now
    int tail = 0;
    bool active = false;

private:
    int wrap (int i) const noexcept { return i >= capacity ? i - capacity : i; }
    // No span reaches back further than two full averages.
    int reach() const noexcept { return 2 * capacity; }

    // Growing keeps the oldest target, so each step makes the span one
    // longer, and the entries written meanwhile carry the span on up to
    // 2M' - 1 once the second stage passes through them (M' the length the
    // growth ends at); the entries already there, none longer than M, reach
    // M' + M - 1 at most. The targets of the last since + 1 samples (this
    // one included) were worked out over the line as it is; older ones over
    // olderLine or longer. A target `age` samples back must reach age + 2
    // (as 2M - 1 back over a window of 2M does in steady state). A growth
    // starts only when it can run `steps` samples on end (each step needs
    // no more than the last asked for): growing every other sample, as far
    // as the targets allow, would bend the gain's slope back and forth, a
    // buzz the ear hears as a click.
    bool growthCovered (int steps) const noexcept
    {
        if (! longerEntriesGone())
            return false;
        const int after = std::max (span() + steps, 2 * (half + steps) - 1);
        if (line < after + 1)
            return false;
        return span() <= since || olderLine >= after + 1;
    }

    // No second-stage entry averages more targets than the current length:
    // the ones written before the last shrink step have left (the stage
    // holds the last `half` entries written).
    bool longerEntriesGone() const noexcept { return ! active || clock - lastShrink >= (uint32_t) half; }

    int* origin = nullptr;
    int capacity = 1;
    uint32_t clock = 0;
    int since = 0, olderLine = 2, untilResum = 1;
    uint32_t lastShrink = 0;   // the clock of the last shrink step
    bool growing = false;
};
