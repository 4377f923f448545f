#pragma once

#include "processor/SmoothingGlide.h"

class LookaheadGainComputer;

// What the look-ahead gain computer's window stands on, and the one path by
// which it changes. The true-peak mode switched on or off, the stereo link
// (one channel, linked, unlinked) and the look-ahead's length all change
// here, in apply(), before the next pass runs; a new sample rate or the
// first block after one prepares the gain computer, which leaves no window
// (mode none) for the first apply() to lay. Block sizes never reach it: all
// state is per sample.
//
// Invariant, after every apply() and so at the start of every pass:
//  1. The line holds the L samples that leave next, the oldest L of the N
//     the processor has taken in, each once; the pre-delay the rest.
//  2. Every value the window's maxima are taken from comes from a sample
//     its detector has already read: the samples' magnitudes in
//     sample-peak mode, the detectors' values in true-peak mode, which
//     exist for inputs at least D old, and the line reaches no newer than
//     N - L >= D (the mode's look-ahead is held to N - D).
//  3. Every target the smoothing's past averages was worked out over a
//     window reaching the sample its gain is applied to (span + 1 <= the
//     window, as 2M - 1 and 2M in steady state), or was lowered by position
//     to the line's samples at pastThreshold (ease). The line is never
//     shorter than the smoothing's two averages together (L >= 2M).
//  4. No channel's gain steps where its past can be kept: a link switch
//     hands the history over, and from unlinked to linked each channel
//     keeps its own smoothing, fed the shared target, until both hold the
//     same values; the mode switched off keeps it as it is. A new
//     look-ahead never refills the past: the averages glide to the new
//     length a sample at a time (SmoothingGlide), a longer line laid
//     before they grow, a shorter one after they have shrunk and no gain
//     reaches back further than it covers. The gain's slope bends where a
//     glide starts and ends; its value never steps. It steps down only at
//     the switch into true-peak mode (when true peaks the samples hid need
//     it, and when the line is longer than the mode's detector reaches and
//     is laid shorter at once, its past refilled), and when a threshold
//     lowered less than a look-ahead before comes in at once.
class WindowTransition
{
public:
    enum class Mode { none, single, linked, unlinked };

    // What the passes after apply() run with: how many samples look ahead,
    // over which channels, from which detector.
    struct Setting
    {
        int lookahead;
        Mode channels;
        bool truePeak;
    };

    // Makes the window and the smoothing those of `wanted` and returns the
    // mode the passes must run in: unlinked while the channels' smoothing
    // still converges on a link switched on (gradually; otherwise the
    // channels take the lower of their pasts at once, as a caller that runs
    // linked passes straight away needs). O(N + L), never allocates.
    static Mode apply (LookaheadGainComputer& g, Setting wanted, bool gradually) noexcept;

    Mode mode = Mode::none;
    bool truePeak = false;
    // The smoothing's length on its way to the look-ahead asked for.
    SmoothingGlide glide;
    // Unlinked passes give both channels the target of the louder one: a
    // link switched on, converging.
    bool sharing = false;
    // The threshold ease() holds the line to: the lowest the passes ran at
    // since a whole cycle of the line ran at one. The smoothing's past mixes
    // the thresholds of its span, and with auto-gain the output gain's
    // smoothing mixes them the same way; held to the lowest, no sample
    // comes out over whichever way the threshold moved. (A threshold
    // lowered within a look-ahead of a change then comes in at once there,
    // rather than over the look-ahead: a step down, not an over.)
    float pastThreshold = 1.0f;
    void notePass (float threshold, int cyclesBegun) noexcept
    {
        if (threshold != lastThreshold)
        {
            lastThreshold = threshold;
            cyclesAtLast = 0;
        }
        cyclesAtLast += cyclesBegun;
        if (threshold < pastThreshold || cyclesAtLast >= 2)
            pastThreshold = threshold;
    }

private:
    float lastThreshold = 1.0f;
    int cyclesAtLast = 0;

public:

private:
    // The line laid at a new length: the samples it holds stay, a longer
    // one takes the next from the pre-delay ring (filtered where asked and
    // the filter has reached them), a shorter one leaves its newest there.
    static void layLine (LookaheadGainComputer& g, int lookahead, bool filtered) noexcept;
    static void setHalf (LookaheadGainComputer& g, int half) noexcept;
    // The smoothing's rings into and out of the glide's layout.
    static void enterGlide (LookaheadGainComputer& g) noexcept;
    static void leaveGlide (LookaheadGainComputer& g) noexcept;
    // The maxima of the window as it stands, for the current mode.
    static void rebuildWindow (LookaheadGainComputer& g) noexcept;
    // The detectors' values of the line's samples, from their ring.
    static void copyPeakLine (LookaheadGainComputer& g) noexcept;
    // The running smoothing sets from those of the previous mode; at a line
    // laid shorter at once, from the gains in force and where they were
    // heading.
    struct Heading { float linked, left, right; };
    static Heading headingOf (const LookaheadGainComputer& g) noexcept;
    static void handOver (LookaheadGainComputer& g, Mode previous, bool lengthChanged, Heading heading) noexcept;
    // Lowers the smoothing's past by position (invariant 3).
    static void ease (LookaheadGainComputer& g) noexcept;
    static bool channelsAgree (const LookaheadGainComputer& g) noexcept;
};
