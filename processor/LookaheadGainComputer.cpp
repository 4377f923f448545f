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
    maxLeft.allocate (maxLookaheadSamples);
    maxRight.allocate (maxLookaheadSamples);

    const int capacity = maxLookaheadSamples / 2;
    for (auto* stage : { &linkedStage1, &linkedStage2, &leftStage1, &leftStage2, &rightStage1, &rightStage2 })
    {
        stage->values.malloc ((size_t) capacity);
        stage->resetToUnity (capacity, halfLookahead);
    }

    preDelayPos = writePos = stage1Pos = stage2Pos = 0;
    windowMax = windowMaxLeft = windowMaxRight = 0.0f;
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

    const int capacity = maxLookaheadSamples / 2;
    for (auto* stage : { &linkedStage1, &linkedStage2, &leftStage1, &leftStage2, &rightStage1, &rightStage2 })
        stage->resetToUnity (capacity, halfLookahead);

    // Every position must lie inside the new lengths: a slot beyond them is
    // never visited again, and what it holds would stay in force for good.
    currentGain = currentGainLeft = currentGainRight = 1.0f;
    writePos %= lookaheadSamples;
    stage1Pos %= halfLookahead;
    stage2Pos %= halfLookahead;

    // The new window is the first L slots of the line; the next slot to be
    // overwritten holds its oldest sample.
    maxLeft.rebuild (delayLeft, lookaheadSamples, writePos);
    maxRight.rebuild (delayRight, lookaheadSamples, writePos);
    const float mL = maxLeft.get();
    const float mR = maxRight.get();
    windowMaxLeft = mL;
    windowMaxRight = mR;
    // A single channel only ever writes the left line.
    windowMax = singleChannel ? mL : std::max (mL, mR);
}
