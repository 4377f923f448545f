#include "processor/WindowTransition.h"
#include "processor/LookaheadGainComputer.h"

#include <algorithm>
#include <cmath>

using Mode = WindowTransition::Mode;

namespace
{
// Where the smoothing's entries sit: steady, M of them in rings of M with
// the oldest at stagePos; while gliding, the glide's from its tail in rings
// of the full capacity.
struct Entries
{
    int oldest, count, size;
    bool gliding;

    Entries (const SmoothingGlide& glide, int capacity) noexcept
        : oldest (glide.active ? glide.tail : 0), count (glide.active ? glide.half : 0),
          size (glide.active ? capacity : 0), gliding (glide.active)
    {
    }

    // The slot of the entry i back from the next to be written (1: newest).
    int back (int i) const noexcept { return ((oldest + count - i) % size + size) % size; }
};
} // namespace

static Entries entriesOf (const LookaheadGainComputer& g, int stagePos, int half) noexcept
{
    Entries e (g.getSmoothing(), g.getMaxLookahead() / 2);
    if (! e.gliding)
        e.oldest = stagePos, e.count = half, e.size = half;
    return e;
}

static double sumOfEntries (const Entries& e, const SmoothingGlide& glide, const double* values) noexcept
{
    if (e.gliding)
        return glide.sumOf (values);
    double s = 0.0;
    for (int i = 0; i < e.count; ++i)
        s += values[i];
    return s;
}

Mode WindowTransition::apply (LookaheadGainComputer& g, Setting wanted, bool gradually) noexcept
{
    auto& w = g.window;
    if (g.maxLookaheadSamples < 2)
        return wanted.channels;
    const int lookahead = wanted.truePeak
                              ? g.usableLookahead (wanted.lookahead, true)
                              : std::clamp (wanted.lookahead & ~1, 2, g.maxLookaheadSamples & ~1);

    // Unlinked to linked: while the channels' smoothing differ, each keeps
    // its own and both take the louder channel's target (invariant 4).
    const bool converging = gradually && wanted.channels == Mode::linked && w.mode == Mode::unlinked
                            && ! channelsAgree (g);
    const Mode running = converging ? Mode::unlinked : wanted.channels;
    const bool modeChanges = running != w.mode || wanted.truePeak != w.truePeak;
    // The first line after preparation is laid at once, and so is one the
    // true-peak detector cannot fill: entering the mode with a line longer
    // than its values reach (invariant 2). Every other length glides.
    // Where the smoothing's past covers the line the mode can read, the line
    // alone is cut to it and the rest glides; otherwise the past is
    // refilled for the new length.
    const int longestTruePeak = (g.maxLookaheadSamples - LookaheadGainComputer::truePeakDelay) & ~1;
    const bool tooLong = wanted.truePeak && ! w.truePeak && g.lookaheadSamples > longestTruePeak;
    const bool cut = tooLong && w.mode != Mode::none && 2 * g.halfLookahead <= longestTruePeak
                     && w.glide.span() <= longestTruePeak - 1;
    const bool laidAtOnce = lookahead != g.lookaheadSamples && (w.mode == Mode::none || (tooLong && ! cut));
    w.sharing = converging;
    if (! modeChanges && ! laidAtOnce && lookahead == w.glide.goal && ! w.glide.active)
        return running;

    const bool wasTruePeak = w.truePeak;
    if (modeChanges || laidAtOnce)
    {
        if (laidAtOnce && w.glide.active)
            leaveGlide (g);
        // The detector first: switched on, the filter and both detectors
        // run over every input the pre-delay ring holds, as if they always
        // had.
        const Mode previous = w.mode;
        const bool detectorOn = wanted.truePeak && ! w.truePeak;
        const Heading heading = headingOf (g);
        if (detectorOn)
            g.primeTruePeak();
        if (laidAtOnce)
        {
            layLine (g, lookahead, wasTruePeak || wanted.truePeak);
            setHalf (g, lookahead / 2);
            w.glide.restart (g.halfLookahead, lookahead);
        }
        else if (cut)
        {
            layLine (g, longestTruePeak, true);
            w.glide.lineLaid (longestTruePeak);
        }
        w.mode = running;
        w.truePeak = wanted.truePeak;
        // Its maxima from values that exist (invariant 2), then the
        // smoothing. A past worked out over the same samples by the same
        // detector covers them already (a link switch, the mode switched
        // off); only new values in the window or a refilled past need
        // lowering: true peaks the samples hid, a refilled past, a channel
        // that was not read.
        rebuildWindow (g);
        handOver (g, previous, laidAtOnce, heading);
        if (detectorOn || laidAtOnce || (previous == Mode::single && running != Mode::single))
        {
            ease (g);
            w.glide.pastLowered();
        }
    }

    // Then the length (invariant 3): a longer line at once, its new samples
    // only widening the targets, and the averages grow once the targets in
    // their span reach far enough; a shorter line once the averages have
    // shrunk and no gain reaches back past it. Until then the line is the
    // longer of the two, which limits no later than the shorter would.
    w.glide.goal = lookahead;
    if (lookahead > g.lookaheadSamples || (lookahead < g.lookaheadSamples && w.glide.lineMayShorten()))
    {
        // Leaving true-peak mode now, the new samples take the filtered
        // audio as the rest of the line has it.
        layLine (g, lookahead, w.truePeak || wasTruePeak);
        w.glide.lineLaid (lookahead);
        rebuildWindow (g);
    }
    if (! w.glide.done() && ! w.glide.active)
        enterGlide (g);
    else if (w.glide.done() && w.glide.active)
        leaveGlide (g);
    return running;
}

void WindowTransition::layLine (LookaheadGainComputer& g, int lookahead, bool filtered) noexcept
{
    // The next sample out is the oldest of the N still to leave (age
    // N - 1), the line's sample at its write position; the line's sample j
    // in the order they leave has age N - 1 - j. Laid out in that order from
    // slot 0, the line keeps what it holds; a longer one takes the samples
    // after those from the pre-delay ring, filtered where asked and the
    // filter has reached them (inputs at least its delay old). The
    // pre-delay then reads N - L behind as usual, so a shorter line's
    // newest samples come round again from the ring.
    const int old = g.lookaheadSamples;
    for (auto* line : { g.delayLeft.get(), g.delayRight.get() })
        std::rotate (line, line + g.writePos, line + old);
    const int n = g.maxLookaheadSamples;
    for (int j = old; j < lookahead; ++j)
    {
        const int age = n - 1 - j;
        const int slot = g.ringSlotOfAge (age);
        const bool fromFilter = filtered && age >= LookaheadGainComputer::truePeakFilterDelay;
        g.delayLeft[j] = fromFilter ? g.filteredRingLeft[slot] : g.preDelayLeft[slot];
        g.delayRight[j] = fromFilter ? g.filteredRingRight[slot] : g.preDelayRight[slot];
    }
    g.lookaheadSamples = lookahead;
    g.preDelaySamples = n - lookahead;
    g.writePos = 0;
    g.placePreDelayReader();
    // The next sample begins a cycle of the line at once: it does not count
    // as one that ran whole at the threshold in force (pastThreshold).
    g.window.cyclesAtLast -= 1;
}

void WindowTransition::setHalf (LookaheadGainComputer& g, int half) noexcept
{
    g.halfLookahead = half;
    g.inverseHalf = 1.0 / (double) half;
}

// The six rings, all laid out alike.
#define VELTRANE_EACH_STAGE(g) { &g.linkedStage1, &g.linkedStage2, &g.leftStage1, &g.leftStage2, &g.rightStage1, &g.rightStage2 }

void WindowTransition::enterGlide (LookaheadGainComputer& g) noexcept
{
    // Steady, each ring holds M entries with the oldest at stagePos; the
    // glide takes them oldest first from slot 0.
    const int m = g.halfLookahead;
    for (auto* stage : VELTRANE_EACH_STAGE (g))
        std::rotate (stage->values.get(), stage->values.get() + g.stagePos, stage->values.get() + m);
    g.stagePos = 0;
    g.window.glide.half = m;
    g.window.glide.begin();
}

void WindowTransition::leaveGlide (LookaheadGainComputer& g) noexcept
{
    auto& glide = g.window.glide;
    const int capacity = g.maxLookaheadSamples / 2;
    for (auto* stage : VELTRANE_EACH_STAGE (g))
    {
        std::rotate (stage->values.get(), stage->values.get() + glide.tail, stage->values.get() + capacity);
        stage->sum = LookaheadGainComputer::sumOf (stage->values, glide.half);
    }
    g.stagePos = 0;
    setHalf (g, glide.half);
    glide.tail = 0;
    glide.active = false;
}

#undef VELTRANE_EACH_STAGE

void WindowTransition::copyPeakLine (LookaheadGainComputer& g) noexcept
{
    const int r = g.ringLength, l = g.lookaheadSamples;
    for (int k = 0; k < l; ++k)
    {
        const int lineSlot = ((g.writePos - 1 - k) % l + l) % l;
        const int ringSlot = ((g.preDelayReadPos - 1 - k) % r + r) % r;
        g.peakLineLeft[lineSlot] = g.peakRingLeft[ringSlot];
        g.peakLineRight[lineSlot] = g.peakRingRight[ringSlot];
    }
}

void WindowTransition::rebuildWindow (LookaheadGainComputer& g) noexcept
{
    const Mode mode = g.window.mode;
    const bool truePeak = g.window.truePeak;
    if (mode == Mode::none)
        return;

    if (truePeak)
        copyPeakLine (g);
    g.refreshSuffixes (mode);

    float first = 0.0f, second = 0.0f;
    for (int j = 0; j < g.writePos; ++j)
    {
        const float aL = truePeak ? g.peakLineLeft[j] : std::abs (g.delayLeft[j]);
        const float aR = truePeak ? g.peakLineRight[j] : std::abs (g.delayRight[j]);
        first = LookaheadGainComputer::larger (first, mode == Mode::linked ? LookaheadGainComputer::largerMagnitude (aL, aR) : aL);
        second = LookaheadGainComputer::larger (second, aR);
    }
    g.runningFirst = first;
    g.runningSecond = second;

    const float maxFirst = LookaheadGainComputer::larger (first, g.suffixFirst[g.writePos]);
    const float maxSecond = LookaheadGainComputer::larger (second, g.suffixSecond[g.writePos]);
    g.windowMax = mode == Mode::unlinked ? LookaheadGainComputer::larger (maxFirst, maxSecond) : maxFirst;
}

WindowTransition::Heading WindowTransition::headingOf (const LookaheadGainComputer& g) noexcept
{
    // The newest first-stage average: where the smoothed gain is going.
    const int newest = entriesOf (g, g.stagePos, g.halfLookahead).back (1);
    return { (float) g.linkedStage2.values[newest], (float) g.leftStage2.values[newest],
             (float) g.rightStage2.values[newest] };
}

void WindowTransition::handOver (LookaheadGainComputer& g, Mode previous, bool lengthChanged, Heading heading) noexcept
{
    using Stage = LookaheadGainComputer::Stage;
    const Mode now = g.window.mode;
    const int m = g.halfLookahead;
    const bool perChannelBefore = previous == Mode::unlinked;
    const bool perChannelAfter = now == Mode::unlinked;
    const float inForceLeft = perChannelBefore ? g.currentGainLeft : g.currentGain;
    const float inForceRight = perChannelBefore ? g.currentGainRight : g.currentGain;

    if (lengthChanged)
    {
        // A past of another length cannot be kept. The running sets are
        // filled so that the gain carries on from where it is and heads
        // where it was heading: the second stage with the gain in force,
        // the first with the newest first-stage average (1 and 1 after
        // preparation). ease() then lowers them where a sample in the line
        // needs it.
        const float headingLeft = perChannelBefore ? heading.left : heading.linked;
        const float headingRight = perChannelBefore ? heading.right : heading.linked;
        g.stagePos = 0;
        if (perChannelAfter)
        {
            g.leftStage1.fill (headingLeft, m);
            g.leftStage2.fill (inForceLeft, m);
            g.rightStage1.fill (headingRight, m);
            g.rightStage2.fill (inForceRight, m);
            g.currentGainLeft = inForceLeft;
            g.currentGainRight = inForceRight;
        }
        else
        {
            const bool leftLower = inForceLeft <= inForceRight;
            g.linkedStage1.fill (leftLower ? headingLeft : headingRight, m);
            g.linkedStage2.fill (leftLower ? inForceLeft : inForceRight, m);
            g.currentGain = leftLower ? inForceLeft : inForceRight;
        }
        return;
    }

    // Single and linked share one set; preparation leaves every set at 1.
    if (previous == Mode::none || perChannelBefore == perChannelAfter)
        return;

    // Whole rings: the entries sit alike in every set.
    const auto entries = entriesOf (g, g.stagePos, m);
    auto copy = [&entries] (const Stage& from, Stage& to)
    {
        std::copy_n (from.values.get(), entries.size, to.values.get());
        to.sum = from.sum;
    };
    auto lower = [&entries, &g] (const Stage& a, const Stage& b, Stage& to)
    {
        for (int i = 0; i < entries.size; ++i)
            to.values[i] = std::min (a.values[i], b.values[i]);
        to.sum = sumOfEntries (entries, g.window.glide, to.values);
    };
    if (perChannelAfter)
    {
        // Linked to unlinked: each channel goes on from the shared past,
        // which covers it, and its own targets are never below the shared
        // ones, so its gain only rises from there.
        for (auto* set : { &g.leftStage1, &g.rightStage1 })
            copy (g.linkedStage1, *set);
        for (auto* set : { &g.leftStage2, &g.rightStage2 })
            copy (g.linkedStage2, *set);
        g.currentGainLeft = g.currentGainRight = g.currentGain;
    }
    else
    {
        // Unlinked to linked or single: the lower of the two pasts, entry
        // by entry. After converging the two are the same; at once, the
        // channel with the higher gain steps down to the other's.
        lower (g.leftStage1, g.rightStage1, g.linkedStage1);
        lower (g.leftStage2, g.rightStage2, g.linkedStage2);
        g.currentGain = LookaheadGainComputer::smaller (g.currentGainLeft, g.currentGainRight);
    }
}

void WindowTransition::ease (LookaheadGainComputer& g) noexcept
{
    using Stage = LookaheadGainComputer::Stage;
    // The averages reach 2M - 1 back (the line is at least 2M long).
    const int l = g.lookaheadSamples, m = g.halfLookahead, reach = 2 * m;
    const auto entries = entriesOf (g, g.stagePos, m);
    const float threshold = g.window.pastThreshold;
    const bool truePeak = g.window.truePeak;

    // The smoothed gain for the sample leaving k samples from now averages
    // the targets of the last 2M - 1 samples up to then: of the past targets
    // (first stage), the one i samples back reaches the samples leaving
    // first for k <= 2M - 2 - i; of the past first-stage averages (second
    // stage), the one i back reaches them for k <= M - 1 - i. The samples
    // leaving after those are covered by the targets still to come, whose
    // windows hold them. So going through the line in the order it leaves,
    // with the largest value so far: once `count` samples are in, the past
    // target i = L - 1 - count and the past average i = M - count take the
    // target of that value, if they are above it. Lowered this way the gain
    // moves no sooner than the samples ask, and not at all when the past
    // already covers them, as it does whenever it was worked out over the
    // same window (a link switch, a mode switched off).
    auto valueAt = [&] (const float* audio, const float* peaks, int slot)
    {
        return truePeak ? peaks[slot] : std::abs (audio[slot]);
    };
    auto lower = [&] (Stage& first, Stage& second, bool left, bool right)
    {
        float largest = 0.0f;
        bool lowered = false;
        auto lowerAt = [&] (Stage& stage, int stepsBack, float target)
        {
            const int pos = entries.back (stepsBack);
            if ((float) stage.values[pos] > target)
            {
                stage.values[pos] = (double) target;
                lowered = true;
            }
        };
        for (int count = 1; count <= reach - 2; ++count)
        {
            const int slot = (g.writePos + count - 1) % l;
            const float aL = valueAt (g.delayLeft, g.peakLineLeft, slot);
            const float aR = valueAt (g.delayRight, g.peakLineRight, slot);
            const float a = left && right ? LookaheadGainComputer::largerMagnitude (aL, aR) : left ? aL : aR;
            largest = LookaheadGainComputer::larger (largest, a);
            const float target = LookaheadGainComputer::targetGain (threshold, largest);
            if (const int i = m - count; i >= 1)
                lowerAt (second, i, target);
            if (const int i = reach - 1 - count; i >= 1 && i <= m)
                lowerAt (first, i, target);
        }
        if (lowered)
        {
            first.sum = sumOfEntries (entries, g.window.glide, first.values);
            second.sum = sumOfEntries (entries, g.window.glide, second.values);
        }
    };

    switch (g.window.mode)
    {
        case Mode::unlinked:
            lower (g.leftStage1, g.leftStage2, true, false);
            lower (g.rightStage1, g.rightStage2, false, true);
            break;
        case Mode::linked: lower (g.linkedStage1, g.linkedStage2, true, true); break;
        case Mode::single: lower (g.linkedStage1, g.linkedStage2, true, false); break;
        case Mode::none: break;
    }
}

bool WindowTransition::channelsAgree (const LookaheadGainComputer& g) noexcept
{
    // The entries in use: M from stagePos on, or the glide's from its tail.
    const auto& glide = g.window.glide;
    const int m = glide.active ? glide.half : g.halfLookahead;
    const int first = glide.active ? glide.tail : 0;
    const int capacity = glide.active ? g.maxLookaheadSamples / 2 : m;
    auto same = [&] (const LookaheadGainComputer::Stage& a, const LookaheadGainComputer::Stage& b)
    {
        if (a.sum != b.sum)
            return false;
        for (int k = 0, i = first; k < m; ++k, i = i + 1 < capacity ? i + 1 : 0)
            if (a.values[i] != b.values[i])
                return false;
        return true;
    };
    return g.currentGainLeft == g.currentGainRight && same (g.leftStage1, g.rightStage1)
           && same (g.leftStage2, g.rightStage2);
}
