#pragma once

#include <JuceHeader.h>

#include <algorithm>
#include <cmath>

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
// The largest magnitude among the samples in the look-ahead line, kept as a
// queue of candidates: each entry is a slot and its magnitude, oldest first,
// magnitudes strictly falling. A new sample removes every candidate it
// equals or beats (they would leave the line before it and can never be the
// maximum again), and the oldest candidate leaves when its slot is
// overwritten. The front is then the maximum of the window at a constant
// cost per sample, where a search of the whole window each time the held
// peak leaves it costs up to L per sample on a falling envelope.
//
// A NaN never becomes a candidate, so it is never held, and an empty window
// reads 0.
class WindowMaximum
{
public:
    void allocate (int capacity)
    {
        slots.calloc ((size_t) std::max (1, capacity));
        magnitudes.calloc ((size_t) std::max (1, capacity));
        size = std::max (1, capacity);
        clear();
    }

    void clear() noexcept { head = count = 0; }

    // Slot `slot` of the line is being overwritten by a sample of magnitude a.
    inline void replace (int slot, float a) noexcept
    {
        if (count > 0 && slots[head] == slot)
        {
            head = head + 1 == size ? 0 : head + 1;
            --count;
        }
        if (! std::isnan (a))
        {
            while (count > 0 && magnitudes[back()] <= a)
                --count;
            const int tail = wrap (head + count);
            slots[tail] = slot;
            magnitudes[tail] = a;
            ++count;
        }
    }

    inline float get() const noexcept { return count > 0 ? magnitudes[head] : 0.0f; }

    // Rebuilds the queue from a line of `length` slots whose oldest sample
    // sits at `oldest`.
    void rebuild (const float* line, int length, int oldest) noexcept
    {
        clear();
        for (int k = 0; k < length; ++k)
        {
            const int slot = (oldest + k) % length;
            replace (slot, std::abs (line[slot]));
        }
    }

private:
    inline int wrap (int i) const noexcept { return i >= size ? i - size : i; }
    inline int back() const noexcept { return wrap (head + count - 1); }

    juce::HeapBlock<int> slots;
    juce::HeapBlock<float> magnitudes;
    int size = 1, head = 0, count = 0;
};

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
        juce::HeapBlock<float> values;
        double sum = 0.0;

        // Replaces the value at pos and returns the new average. The sum is
        // scaled by 1/M in double: within a double rounding of the quotient,
        // so the float result is the same but for the rarest ties, a full
        // sum of ones still gives exactly 1, and no division sits in the
        // per-sample chain.
        inline float push (float v, int pos, double inverseM) noexcept
        {
            const float old = values[pos];
            values[pos] = v;
            sum = ((double) v - (double) old) + sum;
            return (float) (sum * inverseM);
        }

        void resum (int m) noexcept
        {
            double s = 0.0;
            for (int i = 0; i < m; ++i)
                s += (double) values[i];
            sum = s;
        }

        void resetToUnity (int capacity, int m) noexcept
        {
            for (int i = 0; i < capacity; ++i)
                values[i] = 1.0f;
            sum = (double) m;
        }
    };

    inline float preDelay (juce::HeapBlock<float>& line, float x) const noexcept
    {
        line[preDelayPos] = x;
        int readPos = preDelayPos - preDelaySamples;
        if (readPos < 0)
            readPos += maxLookaheadSamples;
        return line[readPos];
    }

    inline void advancePreDelay() noexcept
    {
        if (++preDelayPos >= maxLookaheadSamples)
            preDelayPos = 0;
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
        const float a = first.push (g, stage1Pos, inverseHalf);
        return second.push (a, stage2Pos, inverseHalf);
    }

    inline void advanceStages (Stage& first1, Stage& second1) noexcept
    {
        if (++stage1Pos >= halfLookahead)
        {
            stage1Pos = 0;
            first1.resum (halfLookahead);
        }
        if (++stage2Pos >= halfLookahead)
        {
            stage2Pos = 0;
            second1.resum (halfLookahead);
        }
    }

    int maxLookaheadSamples = 0; // N
    int lookaheadSamples = 0;    // L
    int halfLookahead = 0;       // M = L / 2
    double inverseHalf = 1.0;    // 1 / M
    int preDelaySamples = 0;     // N - L

    juce::HeapBlock<float> preDelayLeft, preDelayRight;
    int preDelayPos = 0;

    juce::HeapBlock<float> delayLeft, delayRight;
    int writePos = 0;

    // Both channels' maxima are kept in every mode, so switching the stereo
    // link takes effect with the true maxima of the window at once.
    WindowMaximum maxLeft, maxRight;
    float windowMax = 0.0f, windowMaxLeft = 0.0f, windowMaxRight = 0.0f;

    Stage linkedStage1, linkedStage2, leftStage1, leftStage2, rightStage1, rightStage2;
    int stage1Pos = 0, stage2Pos = 0;

    float currentGain = 1.0f, currentGainLeft = 1.0f, currentGainRight = 1.0f;
};

inline float LookaheadGainComputer::processSingle (float x, float thresholdLinear, float& delayed) noexcept
{
    x = preDelay (preDelayLeft, x);
    advancePreDelay();

    delayed = delayLeft[writePos];
    delayLeft[writePos] = x;
    maxLeft.replace (writePos, std::abs (x));
    windowMax = windowMaxLeft = maxLeft.get();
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

    delayedL = delayLeft[writePos];
    delayedR = delayRight[writePos];
    delayLeft[writePos] = xL;
    delayRight[writePos] = xR;

    maxLeft.replace (writePos, std::abs (xL));
    maxRight.replace (writePos, std::abs (xR));
    windowMaxLeft = maxLeft.get();
    windowMaxRight = maxRight.get();
    windowMax = windowMaxRight > windowMaxLeft ? windowMaxRight : windowMaxLeft;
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

    delayedL = delayLeft[writePos];
    delayedR = delayRight[writePos];
    delayLeft[writePos] = xL;
    delayRight[writePos] = xR;

    maxLeft.replace (writePos, std::abs (xL));
    maxRight.replace (writePos, std::abs (xR));
    windowMaxLeft = maxLeft.get();
    windowMaxRight = maxRight.get();
    windowMax = windowMaxRight > windowMaxLeft ? windowMaxRight : windowMaxLeft;
    advanceWritePos();

    const float gl = targetGain (thresholdLinear, windowMaxLeft);
    const float gr = targetGain (thresholdLinear, windowMaxRight);

    const float al = leftStage1.push (gl, stage1Pos, inverseHalf);
    const float ar = rightStage1.push (gr, stage1Pos, inverseHalf);
    if (++stage1Pos >= halfLookahead)
    {
        stage1Pos = 0;
        leftStage1.resum (halfLookahead);
        rightStage1.resum (halfLookahead);
    }

    currentGainLeft = leftStage2.push (al, stage2Pos, inverseHalf);
    currentGainRight = rightStage2.push (ar, stage2Pos, inverseHalf);
    if (++stage2Pos >= halfLookahead)
    {
        stage2Pos = 0;
        leftStage2.resum (halfLookahead);
        rightStage2.resum (halfLookahead);
    }

    gainL = currentGainLeft;
    gainR = currentGainRight;
}
