#pragma once

#include <JuceHeader.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

// The look-ahead gain computer: the audio waits in a delay line while the
// largest peak about to leave it sets a target gain, and two moving averages
// of L/2 samples each turn the target into a smooth gain that has fully
// arrived by the time the peak is played.
//
// Timing: every sample leaves the processor exactly N samples after it
// entered, whatever the look-ahead L. A pre-delay of N - L sits in front of
// the look-ahead line so that the reported latency (always N, the full 5 ms)
// is the real one and a host's delay compensation lines the track up.
//
// The running sums of the averages are kept in double and re-summed from
// their arrays once per cycle, so rounding never accumulates: after any
// amount of limiting the gain returns to exactly 1 once the arrays hold 1.
//
// The largest magnitude in the look-ahead line is found without searching
// the window each time its peak leaves it (up to L per sample on a falling
// envelope). The line is written round in cycles of L slots; at any moment
// it holds this cycle's samples in slots 0..w and the last cycle's in slots
// w+1..L-1. So the window maximum is the larger of a running maximum of this
// cycle and a suffix maximum of the last cycle's slots, computed once per
// cycle: a few comparisons per sample, no data-dependent branches. Maxima
// are taken as "a > m ? a : m" from 0, so a NaN is never held.
class LookaheadGainComputer
{
public:
    // Allocates for N (the maximum look-ahead) and resets everything for L.
    void prepare (int maxLookahead, int lookahead);

    // A new look-ahead length within the arrays sized by prepare: the
    // smoothing restarts from gain 1, positions are wrapped into the new
    // range and the held maxima are searched anew over the new window.
    // Never allocates.
    void changeLookahead (int lookahead, bool singleChannel) noexcept;

    int getLookahead() const noexcept { return lookaheadSamples; }
    int getMaxLookahead() const noexcept { return maxLookaheadSamples; }

    // One sample of one channel: returns the smoothed gain; delayed receives
    // the input from N samples ago.
    inline float processSingle (float x, float thresholdLinear, float& delayed) noexcept;

    // One stereo sample, one gain for both channels.
    inline float processLinked (float xL, float xR, float thresholdLinear,
                                float& delayedL, float& delayedR) noexcept;

    // One stereo sample, one gain per channel.
    inline void processUnlinked (float xL, float xR, float thresholdLinear,
                                 float& delayedL, float& delayedR,
                                 float& gainL, float& gainR) noexcept;

    float getCurrentGain() const noexcept { return currentGain; }
    float getCurrentGainLeft() const noexcept { return currentGainLeft; }
    float getCurrentGainRight() const noexcept { return currentGainRight; }
    float getWindowMax() const noexcept { return windowMax; }

private:
    // One moving-average stage: M newest values and their sum.
    struct Stage
    {
        // Float values held as doubles: exact, and the running sum needs no
        // conversion of the value that leaves it.
        juce::HeapBlock<double> values;
        double sum = 0.0;

        // Replaces the value at pos and returns the new average. The sum is
        // scaled by 1/M in double: within a double rounding of the quotient,
        // so the float result is the same but for the rarest ties, a full
        // sum of ones still gives exactly 1, and no division sits in the
        // per-sample chain.
        inline float push (float v, int pos, double inverseM) noexcept
        {
            const double old = values[pos];
            values[pos] = (double) v;
            sum = ((double) v - old) + sum;
            return (float) (sum * inverseM);
        }

        void resum (int m) noexcept
        {
            double s = 0.0;
            for (int i = 0; i < m; ++i)
                s += values[i];
            sum = s;
        }

        void resetToUnity (int capacity, int m) noexcept
        {
            for (int i = 0; i < capacity; ++i)
                values[i] = 1.0;
            sum = (double) m;
        }
    };

    inline float preDelay (juce::HeapBlock<float>& line, float x) const noexcept
    {
        line[preDelayPos] = x;
        return line[preDelayReadPos];
    }

    // The read position runs N - L slots behind the write position.
    inline void advancePreDelay() noexcept
    {
        if (++preDelayPos >= maxLookaheadSamples)
            preDelayPos = 0;
        if (++preDelayReadPos >= maxLookaheadSamples)
            preDelayReadPos = 0;
    }

    void placePreDelayReader() noexcept
    {
        preDelayReadPos = preDelayPos - preDelaySamples;
        if (preDelayReadPos < 0)
            preDelayReadPos += maxLookaheadSamples;
    }

    inline void advanceWritePos() noexcept
    {
        if (++writePos >= lookaheadSamples)
            writePos = 0;
    }

    // The gain that brings the held peak down to the threshold. Written as
    // ">=" so that a zero threshold over a silent window gives 1, not 0/0.
    static inline float targetGain (float thresholdLinear, float m) noexcept
    {
        return thresholdLinear >= m ? 1.0f : thresholdLinear / m;
    }

    inline float smooth (Stage& first, Stage& second, float g) noexcept
    {
        const float a = first.push (g, stagePos, inverseHalf);
        return second.push (a, stagePos, inverseHalf);
    }

    inline void advanceStages (Stage& first, Stage& second) noexcept
    {
        if (++stagePos >= halfLookahead)
        {
            stagePos = 0;
            first.resum (halfLookahead);
            second.resum (halfLookahead);
        }
    }

    // What the window maxima are kept for: the left channel alone, the
    // larger of the two channels per sample, or each channel on its own.
    enum class WindowMode { none, single, linked, unlinked };

    static inline float larger (float m, float a) noexcept { return a > m ? a : m; }

    // The larger magnitude of a stereo sample; a NaN in one channel leaves
    // the other, so a NaN is never held.
    static inline float largerMagnitude (float aL, float aR) noexcept
    {
        return (aR > aL || std::isnan (aL)) ? aR : aL;
    }

    inline void ensureWindowMode (WindowMode wanted) noexcept
    {
        if (windowMode != wanted)
            rebuildWindow (wanted);
    }

    // Recomputes the maxima of the slots still to be overwritten in this
    // cycle (suffix) and of those already written (running): at the start of
    // every cycle, and at a mode switch or a look-ahead change, so that the
    // maxima are the true ones of the window at once. Bounded by L and
    // allocation-free.
    void rebuildWindow (WindowMode wanted) noexcept;

    // The maximum of the window after slot writePos received magnitude a
    // (and b, for the second channel of unlinked mode).
    inline float windowMaxFirst (float a) noexcept
    {
        if (writePos == 0)
            rebuildWindow (windowMode);
        runningFirst = larger (runningFirst, a);
        return larger (runningFirst, suffixFirst[writePos + 1]);
    }

    inline float windowMaxSecond (float b) noexcept
    {
        runningSecond = larger (runningSecond, b);
        return larger (runningSecond, suffixSecond[writePos + 1]);
    }

    int maxLookaheadSamples = 0; // N
    int lookaheadSamples = 0;    // L
    int halfLookahead = 0;       // M = L / 2
    double inverseHalf = 1.0;    // 1 / M
    int preDelaySamples = 0;     // N - L

    juce::HeapBlock<float> preDelayLeft, preDelayRight;
    int preDelayPos = 0, preDelayReadPos = 0;

    juce::HeapBlock<float> delayLeft, delayRight;
    int writePos = 0;

    // In single and linked mode only the first maxima are used; in unlinked
    // mode the first are the left channel's and the second the right's.
    // suffix[j] is the largest magnitude in slots j..L-1 as the cycle began
    // (suffix[L] = 0); running is the largest written in this cycle so far.
    juce::HeapBlock<float> suffixFirst, suffixSecond;
    float runningFirst = 0.0f, runningSecond = 0.0f;
    WindowMode windowMode = WindowMode::none;
    float windowMax = 0.0f;

    Stage linkedStage1, linkedStage2, leftStage1, leftStage2, rightStage1, rightStage2;
    int stagePos = 0;   // one position serves both stages: they wrap together

    float currentGain = 1.0f, currentGainLeft = 1.0f, currentGainRight = 1.0f;
};

inline float LookaheadGainComputer::processSingle (float x, float thresholdLinear, float& delayed) noexcept
{
    x = preDelay (preDelayLeft, x);
    advancePreDelay();

    ensureWindowMode (WindowMode::single);
    delayed = delayLeft[writePos];
    delayLeft[writePos] = x;
    windowMax = windowMaxFirst (std::abs (x));
    advanceWritePos();

    const float g = targetGain (thresholdLinear, windowMax);
    currentGain = smooth (linkedStage1, linkedStage2, g);
    advanceStages (linkedStage1, linkedStage2);
    return currentGain;
}

inline float LookaheadGainComputer::processLinked (float xL, float xR, float thresholdLinear,
                                                   float& delayedL, float& delayedR) noexcept
{
    xL = preDelay (preDelayLeft, xL);
    xR = preDelay (preDelayRight, xR);
    advancePreDelay();

    ensureWindowMode (WindowMode::linked);
    delayedL = delayLeft[writePos];
    delayedR = delayRight[writePos];
    delayLeft[writePos] = xL;
    delayRight[writePos] = xR;

    windowMax = windowMaxFirst (largerMagnitude (std::abs (xL), std::abs (xR)));
    advanceWritePos();

    const float g = targetGain (thresholdLinear, windowMax);
    currentGain = smooth (linkedStage1, linkedStage2, g);
    advanceStages (linkedStage1, linkedStage2);
    return currentGain;
}

inline void LookaheadGainComputer::processUnlinked (float xL, float xR, float thresholdLinear,
                                                    float& delayedL, float& delayedR,
                                                    float& gainL, float& gainR) noexcept
{
    xL = preDelay (preDelayLeft, xL);
    xR = preDelay (preDelayRight, xR);
    advancePreDelay();

    ensureWindowMode (WindowMode::unlinked);
    delayedL = delayLeft[writePos];
    delayedR = delayRight[writePos];
    delayLeft[writePos] = xL;
    delayRight[writePos] = xR;

    const float windowMaxLeft = windowMaxFirst (std::abs (xL));
    const float windowMaxRight = windowMaxSecond (std::abs (xR));
    windowMax = windowMaxRight > windowMaxLeft ? windowMaxRight : windowMaxLeft;
    advanceWritePos();

    const float gl = targetGain (thresholdLinear, windowMaxLeft);
    const float gr = targetGain (thresholdLinear, windowMaxRight);

    const float al = leftStage1.push (gl, stagePos, inverseHalf);
    const float ar = rightStage1.push (gr, stagePos, inverseHalf);
    currentGainLeft = leftStage2.push (al, stagePos, inverseHalf);
    currentGainRight = rightStage2.push (ar, stagePos, inverseHalf);
    if (++stagePos >= halfLookahead)
    {
        stagePos = 0;
        leftStage1.resum (halfLookahead);
        rightStage1.resum (halfLookahead);
        leftStage2.resum (halfLookahead);
        rightStage2.resum (halfLookahead);
    }

    gainL = currentGainLeft;
    gainR = currentGainRight;
}
