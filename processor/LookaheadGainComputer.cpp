/*
 * Delays the stereo input by the look-ahead and keeps running peak maxima of what lies ahead, so
 * that the gain can reach its level before a peak is played. prepare sizes every buffer for N and
 * L and must run before any processing; it also zeroes them and resets the positions and gains.
 * refreshSuffixes rebuilds the look-ahead window's maxima from the delay line or, in true-peak
 * mode, from the detected peak line. primeTruePeak rebuilds the filtered and peak rings from the
 * raw pre-delay ring so that a switch into true-peak mode starts from whole history rather than
 * silence.
 */
#include "processor/LookaheadGainComputer.h"

#include <algorithm>
#include <utility>

void LookaheadGainComputer::prepare (int maxLookahead, int lookahead)
{
    // N is at least 2 and L is even and within [2, N rounded down to even]. For example, N 220 and
    // a wanted 45 give L 44, a half of 22 and a pre-delay of 176.
    maxLookaheadSamples = std::max (2, maxLookahead);
    lookaheadSamples = std::clamp (lookahead & ~1, 2, maxLookaheadSamples & ~1);
    halfLookahead = lookaheadSamples / 2;
    inverseHalf = 1.0 / (double) halfLookahead;
    preDelaySamples = maxLookaheadSamples - lookaheadSamples;
    // The rings hold the detector's delay beyond N, so a sample's detected peak is still there
    // when that sample leaves.
    ringLength = maxLookaheadSamples + truePeakDelay;

    // calloc zeroes each buffer, so a fresh computer starts from silence.
    preDelayLeft.calloc ((size_t) ringLength);
    preDelayRight.calloc ((size_t) ringLength);
    delayLeft.calloc ((size_t) maxLookaheadSamples);
    delayRight.calloc ((size_t) maxLookaheadSamples);
    suffixFirst.calloc ((size_t) maxLookaheadSamples + 1);
    suffixSecond.calloc ((size_t) maxLookaheadSamples + 1);
    runningFirst = runningSecond = 0.0f;
    // No window until the first pass or moveTo lays one.
    window = {};

    filteredLeft.calloc ((size_t) truePeakChunk);
    filteredRight.calloc ((size_t) truePeakChunk);
    detectedLeft.calloc ((size_t) truePeakChunk);
    detectedRight.calloc ((size_t) truePeakChunk);
    meterValues.calloc ((size_t) truePeakChunk);
    // N is the largest even number of samples within 5 ms, so N < 480
    // exactly when the rate is under 96 kHz and N < 960 under 192 kHz: the
    // meter's own choice of oversampling.
    const int meterFactor = maxLookaheadSamples < 480 ? 4 : maxLookaheadSamples < 960 ? 2 : 1;
    meterLeft.setFactor (meterFactor);
    meterRight.setFactor (meterFactor);
    filteredRingLeft.calloc ((size_t) ringLength);
    filteredRingRight.calloc ((size_t) ringLength);
    peakRingLeft.calloc ((size_t) ringLength);
    peakRingRight.calloc ((size_t) ringLength);
    peakLineLeft.calloc ((size_t) maxLookaheadSamples);
    peakLineRight.calloc ((size_t) maxLookaheadSamples);

    // Each stage holds one value per half look-ahead, so it never needs more than N / 2 slots.
    const int capacity = maxLookaheadSamples / 2;
    for (auto* stage : { &linkedStage1, &linkedStage2, &leftStage1, &leftStage2, &rightStage1, &rightStage2 })
    {
        stage->values.malloc ((size_t) capacity);
        stage->resetToUnity (capacity, halfLookahead);
    }

    glideOrigins.malloc ((size_t) capacity);
    window.glide.prepare (glideOrigins.get(), capacity, halfLookahead, lookaheadSamples);

    preDelayPos = writePos = stagePos = 0;
    // The reader is placed only after the write positions are reset, since its slot depends on
    // them.
    placePreDelayReader();
    windowMax = 0.0f;
    currentGain = currentGainLeft = currentGainRight = 1.0f;
}

template <LookaheadGainComputer::WindowMode mode, bool truePeak>
void LookaheadGainComputer::refreshSuffixes() noexcept
{
    // suffixFirst[j] ends up as the largest magnitude from slot j to L - 1; slot L holds 0, so the
    // scan from the newest end needs no special first case.
    const int l = lookaheadSamples;
    suffixFirst[l] = suffixSecond[l] = 0.0f;
    for (int j = l - 1; j >= 0; --j)
    {
        // The peak line already holds magnitudes, which is why abs is applied only to raw samples.
        const float aL = truePeak ? peakLineLeft[j] : std::abs (delayLeft[j]);
        if constexpr (mode == WindowMode::single)
        {
            suffixFirst[j] = larger (suffixFirst[j + 1], aL);
        }
        else if constexpr (mode == WindowMode::linked)
        {
            const float aR = truePeak ? peakLineRight[j] : std::abs (delayRight[j]);
            // Linked mode keeps one maximum for both channels; unlinked mode keeps one per channel
            // in the two arrays.
            suffixFirst[j] = larger (suffixFirst[j + 1], largerMagnitude (aL, aR));
        }
        else
        {
            const float aR = truePeak ? peakLineRight[j] : std::abs (delayRight[j]);
            suffixFirst[j] = larger (suffixFirst[j + 1], aL);
            suffixSecond[j] = larger (suffixSecond[j + 1], aR);
        }
    }
}

// These instantiations cover all six uses that the non-template overload below dispatches to.
template void LookaheadGainComputer::refreshSuffixes<LookaheadGainComputer::WindowMode::single, false>() noexcept;
template void LookaheadGainComputer::refreshSuffixes<LookaheadGainComputer::WindowMode::linked, false>() noexcept;
template void LookaheadGainComputer::refreshSuffixes<LookaheadGainComputer::WindowMode::unlinked, false>() noexcept;
template void LookaheadGainComputer::refreshSuffixes<LookaheadGainComputer::WindowMode::single, true>() noexcept;
template void LookaheadGainComputer::refreshSuffixes<LookaheadGainComputer::WindowMode::linked, true>() noexcept;
template void LookaheadGainComputer::refreshSuffixes<LookaheadGainComputer::WindowMode::unlinked, true>() noexcept;

void LookaheadGainComputer::refreshSuffixes (WindowMode mode) noexcept
{
    const bool tp = window.truePeak;
    switch (mode)
    {
        case WindowMode::single:   tp ? refreshSuffixes<WindowMode::single, true>() : refreshSuffixes<WindowMode::single>(); break;
        case WindowMode::linked:   tp ? refreshSuffixes<WindowMode::linked, true>() : refreshSuffixes<WindowMode::linked>(); break;
        case WindowMode::unlinked: tp ? refreshSuffixes<WindowMode::unlinked, true>() : refreshSuffixes<WindowMode::unlinked>(); break;
        // With no window there are no maxima to rebuild.
        case WindowMode::none:     break;
    }
}

// Outside true-peak mode, or where the rate is too low for it, the wanted length passes unchanged.
// Otherwise it is capped so the detector's delay still fits within N, and it is never below the
// mode's shortest look-ahead. That floor wins even when N leaves less room.
int LookaheadGainComputer::usableLookahead (int wanted, bool truePeak) const noexcept
{
    if (! truePeak || ! canRunTruePeak())
        return wanted;
    const int most = (maxLookaheadSamples - truePeakDelay) & ~1;
    return std::max (shortestTruePeakLookahead, std::min (wanted, most));
}

// A null right channel means mono: only the left channel is filtered and detected.
void LookaheadGainComputer::detectTruePeaks (const float* left, const float* right, int n) noexcept
{
    lowPassLeft.process (left, filteredLeft.get(), n);
    if (right != nullptr)
        lowPassRight.process (right, filteredRight.get(), n);
    detectFiltered (filteredLeft.get(), right != nullptr ? filteredRight.get() : nullptr, n);
}

void LookaheadGainComputer::detectFiltered (const float* left, const float* right, int n) noexcept
{
    float* const meter = meterValues.get();
    // The metered detector writes into one scratch buffer that both channels reuse, so n must not
    // exceed truePeakChunk.
    auto detect = [&] (TruePeakDetector& exact, Bs1770PeakDetector& metered, const float* x, float* detected)
    {
        exact.process (x, detected, n);
        metered.process (x, meter, n);
        for (int i = 0; i < n; ++i)
            detected[i] = larger (detected[i], meter[i]);
    };
    detect (detectorLeft, meterLeft, left, detectedLeft.get());
    if (right != nullptr)
        detect (detectorRight, meterRight, right, detectedRight.get());
}

void LookaheadGainComputer::primeTruePeak() noexcept
{
    const int n = maxLookaheadSamples;
    const int r = ringLength;
    const int f = truePeakFilterDelay;
    const int d = truePeakDelay;
    // The filters and detectors restart, so that the history fed below leaves no trace of earlier
    // audio.
    lowPassLeft.reset();
    lowPassRight.reset();
    detectorLeft.reset();
    detectorRight.reset();
    meterLeft.reset();
    meterRight.reset();

    // The oldest f inputs, which the filter cannot reach, keep their
    // unfiltered values; they have left already and serve only as history.
    for (int j = 0; j < r; ++j)
    {
        filteredRingLeft[j] = preDelayLeft[j];
        filteredRingRight[j] = preDelayRight[j];
    }

    // Oldest first: age r - 1 - i for the i-th sample fed; the filtered
    // sample that comes out with it belongs to the sample f older, and is
    // only whole from the 2f-th sample fed on (ages r - 1 - f down to f).
    float left[truePeakChunk], right[truePeakChunk];
    for (int start = 0; start < r; start += truePeakChunk)
    {
        const int count = std::min (truePeakChunk, r - start);
        for (int i = 0; i < count; ++i)
        {
            // Feeding oldest first, the i-th sample fed has age r - 1 - i.
            const int slot = ringSlotOfAge (r - 1 - (start + i));
            left[i] = preDelayLeft[slot];
            right[i] = preDelayRight[slot];
        }
        lowPassLeft.process (left, left, count);
        lowPassRight.process (right, right, count);
        for (int i = 0; i < count; ++i)
        {
            // The first 2f outputs still carry the filter's start-up, so they are dropped and
            // those slots keep their raw values.
            if (start + i >= 2 * f)
            {
                const int slot = ringSlotOfAge (r - 1 - (start + i) + f);
                filteredRingLeft[slot] = left[i];
                filteredRingRight[slot] = right[i];
            }
        }
    }

    for (int j = 0; j < r; ++j)
    {
        // Until the detector pass overwrites them, the peaks are plain magnitudes of the filtered
        // samples.
        peakRingLeft[j] = std::abs (filteredRingLeft[j]);
        peakRingRight[j] = std::abs (filteredRingRight[j]);
    }

    // The detector takes the whole filtered samples, oldest first, down to
    // the newest (age f); its values come d - f samples later, and from the
    // sample leaving next (age n - 1) on they are worked out from filtered
    // neighbours on both sides.
    const int oldestFiltered = r - 1 - f;
    // The loop runs down to age f, the newest sample with a whole filtered value.
    for (int start = 0; start <= oldestFiltered - f; start += truePeakChunk)
    {
        const int count = std::min (truePeakChunk, oldestFiltered - f + 1 - start);
        for (int i = 0; i < count; ++i)
        {
            const int slot = ringSlotOfAge (oldestFiltered - (start + i));
            left[i] = filteredRingLeft[slot];
            right[i] = filteredRingRight[slot];
        }
        detectFiltered (left, right, count);
        for (int i = 0; i < count; ++i)
        {
            const int age = oldestFiltered - (start + i) + (d - f);
            // Peak values whose age would reach N or more belong to samples that have already
            // left, so they are not written.
            if (age < n)
            {
                peakRingLeft[ringSlotOfAge (age)] = detectedLeft[i];
                peakRingRight[ringSlotOfAge (age)] = detectedRight[i];
            }
        }
    }
    // Both write positions point one slot newer than their newest valid sample. For the filtered
    // ring that sample is age f, and for the peak ring it is age d.
    filteredRingPos = ringSlotOfAge (f - 1);
    peakRingPos = ringSlotOfAge (d - 1);

    // The look-ahead line holds the samples that have already left the
    // pre-delay (ages N - L to N - 1): they too are played filtered.
    const int l = lookaheadSamples;
    for (int k = 0; k < l; ++k)
    {
        // The double modulo keeps negative offsets in range. With writePos 0 and k 0, the slot is
        // L - 1.
        const int lineSlot = ((writePos - 1 - k) % l + l) % l;
        const int ringSlot = ((preDelayReadPos - 1 - k) % r + r) % r;
        delayLeft[lineSlot] = filteredRingLeft[ringSlot];
        delayRight[lineSlot] = filteredRingRight[ringSlot];
    }
}
