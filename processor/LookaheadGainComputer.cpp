#include "processor/LookaheadGainComputer.h"

#include <algorithm>
#include <utility>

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

void LookaheadGainComputer::changeLookahead (int lookahead, Channels channels, float thresholdLinear) noexcept
{
    if (maxLookaheadSamples < 2)
        return;

    const WindowMode previous = windowMode;
    lookaheadSamples = std::clamp (lookahead & ~1, 2, maxLookaheadSamples & ~1);
    halfLookahead = lookaheadSamples / 2;
    inverseHalf = 1.0 / (double) halfLookahead;
    preDelaySamples = maxLookaheadSamples - lookaheadSamples;

    // The pre-delay ring holds the last N inputs, the oldest at preDelayPos,
    // and the next sample out is that oldest one. The new line is the
    // oldest L of them, read round the ring, with its write position at the
    // start; the pre-delay then reads N - L behind as usual.
    const int n = maxLookaheadSamples;
    const int head = std::min (lookaheadSamples, n - preDelayPos);
    for (auto [ring, line] : { std::pair { preDelayLeft.get(), delayLeft.get() },
                               std::pair { preDelayRight.get(), delayRight.get() } })
    {
        std::copy (ring + preDelayPos, ring + preDelayPos + head, line);
        std::copy (ring, ring + (lookaheadSamples - head), line + head);
    }
    writePos = 0;
    placePreDelayReader();

    const int capacity = maxLookaheadSamples / 2;
    for (auto* stage : { &linkedStage1, &linkedStage2, &leftStage1, &leftStage2, &rightStage1, &rightStage2 })
        stage->resetToUnity (capacity, halfLookahead);
    stagePos = 0;

    rebuildWindow (windowModeFor (channels));
    seedSmoothing (previous, thresholdLinear);
}

void LookaheadGainComputer::switchWindowMode (WindowMode wanted, float thresholdLinear) noexcept
{
    const WindowMode previous = windowMode;
    rebuildWindow (wanted);

    // Single and linked share one set; preparation leaves every set at 1.
    const bool perChannelBefore = previous == WindowMode::unlinked;
    const bool perChannelAfter = wanted == WindowMode::unlinked;
    if (previous != WindowMode::none && perChannelBefore != perChannelAfter)
        seedSmoothing (previous, thresholdLinear);
}

void LookaheadGainComputer::seedSmoothing (WindowMode previous, float thresholdLinear) noexcept
{
    const float inForceLeft = previous == WindowMode::unlinked ? currentGainLeft : currentGain;
    const float inForceRight = previous == WindowMode::unlinked ? currentGainRight : currentGain;
    const int m = halfLookahead;

    if (windowMode == WindowMode::unlinked)
    {
        const float maxLeft = larger (runningFirst, suffixFirst[writePos]);
        const float maxRight = larger (runningSecond, suffixSecond[writePos]);
        currentGainLeft = smaller (inForceLeft, targetGain (thresholdLinear, maxLeft));
        currentGainRight = smaller (inForceRight, targetGain (thresholdLinear, maxRight));
        leftStage1.fill (currentGainLeft, m);
        leftStage2.fill (currentGainLeft, m);
        rightStage1.fill (currentGainRight, m);
        rightStage2.fill (currentGainRight, m);
    }
    else
    {
        currentGain = smaller (smaller (inForceLeft, inForceRight), targetGain (thresholdLinear, windowMax));
        linkedStage1.fill (currentGain, m);
        linkedStage2.fill (currentGain, m);
    }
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
