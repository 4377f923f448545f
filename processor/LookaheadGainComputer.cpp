#include "processor/LookaheadGainComputer.h"

#include <algorithm>

void LookaheadGainComputer::prepare (int maxLookahead, int lookahead)
{
    maxLookaheadSamples = std::max (2, maxLookahead);
    lookaheadSamples = std::clamp (lookahead & ~1, 2, maxLookaheadSamples & ~1);
    halfLookahead = lookaheadSamples / 2;
    inverseHalf = 1.0 / (double) halfLookahead;
    preDelaySamples = maxLookaheadSamples - lookaheadSamples;

    preDelayLeft.calloc ((size_t) maxLookaheadSamples);
    preDelayRight.calloc ((size_t) maxLookaheadSamples);
    delayLeft.calloc ((size_t) maxLookaheadSamples);
    delayRight.calloc ((size_t) maxLookaheadSamples);
    suffixFirst.calloc ((size_t) maxLookaheadSamples + 1);
    suffixSecond.calloc ((size_t) maxLookaheadSamples + 1);
    runningFirst = runningSecond = 0.0f;
    windowMode = WindowMode::none;

    const int capacity = maxLookaheadSamples / 2;
    for (auto* stage : { &linkedStage1, &linkedStage2, &leftStage1, &leftStage2, &rightStage1, &rightStage2 })
    {
        stage->values.malloc ((size_t) capacity);
        stage->resetToUnity (capacity, halfLookahead);
    }

    preDelayPos = writePos = stagePos = 0;
    placePreDelayReader();
    windowMax = 0.0f;
    currentGain = currentGainLeft = currentGainRight = 1.0f;
}

void LookaheadGainComputer::changeLookahead (int lookahead, bool singleChannel) noexcept
{
    if (maxLookaheadSamples < 2)
        return;

    lookaheadSamples = std::clamp (lookahead & ~1, 2, maxLookaheadSamples & ~1);
    halfLookahead = lookaheadSamples / 2;
    inverseHalf = 1.0 / (double) halfLookahead;
    preDelaySamples = maxLookaheadSamples - lookaheadSamples;
    placePreDelayReader();

    const int capacity = maxLookaheadSamples / 2;
    for (auto* stage : { &linkedStage1, &linkedStage2, &leftStage1, &leftStage2, &rightStage1, &rightStage2 })
        stage->resetToUnity (capacity, halfLookahead);

    // Every position must lie inside the new lengths: a slot beyond them is
    // never visited again, and what it holds would stay in force for good.
    currentGain = currentGainLeft = currentGainRight = 1.0f;
    writePos %= lookaheadSamples;
    stagePos %= halfLookahead;

    // The new window is the first L slots of the line; the next slot to be
    // overwritten holds its oldest sample. A single channel only ever writes
    // the left line.
    if (singleChannel)
        rebuildWindow (WindowMode::single);
    else
        rebuildWindow (windowMode == WindowMode::unlinked ? WindowMode::unlinked : WindowMode::linked);
}

template <LookaheadGainComputer::WindowMode mode>
void LookaheadGainComputer::refreshSuffixes() noexcept
{
    const int l = lookaheadSamples;
    suffixFirst[l] = suffixSecond[l] = 0.0f;
    for (int j = l - 1; j >= 0; --j)
    {
        const float aL = std::abs (delayLeft[j]);
        if constexpr (mode == WindowMode::single)
        {
            suffixFirst[j] = larger (suffixFirst[j + 1], aL);
        }
        else if constexpr (mode == WindowMode::linked)
        {
            suffixFirst[j] = larger (suffixFirst[j + 1], largerMagnitude (aL, std::abs (delayRight[j])));
        }
        else
        {
            suffixFirst[j] = larger (suffixFirst[j + 1], aL);
            suffixSecond[j] = larger (suffixSecond[j + 1], std::abs (delayRight[j]));
        }
    }
}

template void LookaheadGainComputer::refreshSuffixes<LookaheadGainComputer::WindowMode::single>() noexcept;
template void LookaheadGainComputer::refreshSuffixes<LookaheadGainComputer::WindowMode::linked>() noexcept;
template void LookaheadGainComputer::refreshSuffixes<LookaheadGainComputer::WindowMode::unlinked>() noexcept;

void LookaheadGainComputer::refreshSuffixes (WindowMode mode) noexcept
{
    switch (mode)
    {
        case WindowMode::single:   refreshSuffixes<WindowMode::single>(); break;
        case WindowMode::linked:   refreshSuffixes<WindowMode::linked>(); break;
        case WindowMode::unlinked: refreshSuffixes<WindowMode::unlinked>(); break;
        case WindowMode::none:     break;
    }
}

void LookaheadGainComputer::rebuildWindow (WindowMode wanted) noexcept
{
    windowMode = wanted;
    if (wanted == WindowMode::none)
        return;

    refreshSuffixes (wanted);

    runningFirst = runningSecond = 0.0f;
    for (int j = 0; j < writePos; ++j)
    {
        const float aL = std::abs (delayLeft[j]);
        const float aR = std::abs (delayRight[j]);
        runningFirst = larger (runningFirst, wanted == WindowMode::linked ? largerMagnitude (aL, aR) : aL);
        runningSecond = larger (runningSecond, aR);
    }

    const float first = larger (runningFirst, suffixFirst[writePos]);
    const float second = larger (runningSecond, suffixSecond[writePos]);
    windowMax = wanted == WindowMode::unlinked ? larger (first, second) : first;
}
