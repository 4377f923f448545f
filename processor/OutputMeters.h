#pragma once

#include <JuceHeader.h>

#include <algorithm>
#include <atomic>
#include <cfloat>

// What the processor measures of its own output: the gain reduction with a
// hold, the sample peak with a slow fall, and one second of squares per
// channel for the RMS read-outs.
//
// The one-second sums run in double and are replaced, at every wrap of the
// ring, by a sum of exactly the squares that the ring then holds, so they
// never drift however long the processor runs; a count of non-zero squares
// makes a second of digital silence read exactly zero.
class OutputMeters
{
public:
    OutputMeters();

    // Allocates one second of squares per channel and zeroes the sums; the
    // published meter values are kept.
    void prepare (int sampleRate, float inverseSampleRate);

    // Loads the published values the per-sample updates work on.
    void beginBlock (bool singleChannel) noexcept;

    inline void addSingle (float reduction, float y) noexcept;
    inline void addStereo (float reduction, float yL, float yR) noexcept;

    // Publishes the block's results. compressorGain is the pre-stage's gain
    // meter (1 when it does not meter).
    void endBlock (int numSamples, float compressorGain) noexcept;

    // Published values (any thread).
    float getRmsValue() const noexcept { return rmsValue.load (std::memory_order_relaxed); }
    float getPeakValue() const noexcept { return peakValue.load (std::memory_order_relaxed); }
    float getGrValue() const noexcept { return grValue.load (std::memory_order_relaxed); }
    float getRmsLeft() const noexcept { return rmsLeft.load (std::memory_order_relaxed); }
    float getRmsRight() const noexcept { return rmsRight.load (std::memory_order_relaxed); }
    float getSquareSumLeft() const noexcept { return liveSumLeft.load (std::memory_order_relaxed); }
    float getSquareSumRight() const noexcept { return liveSumRight.load (std::memory_order_relaxed); }
    float getGrHold() const noexcept { return grHold; }

    // Host writes overwrite a meter; the next updates carry on from there.
    void setRmsValue (float v) noexcept { rmsValue.store (v, std::memory_order_relaxed); }
    void setPeakValue (float v) noexcept { peakValue.store (v, std::memory_order_relaxed); }
    void setGrValue (float v) noexcept { grValue.store (v, std::memory_order_relaxed); }
    void setRmsLeft (float v) noexcept { rmsLeft.store (v, std::memory_order_relaxed); }
    void setRmsRight (float v) noexcept { rmsRight.store (v, std::memory_order_relaxed); }

    // "RMS L: -12.3 dB": the RMS level of the last second from a sum of
    // squares; "-∞" when the sum holds nothing.
    static juce::String rmsText (bool left, float sumOfSquares, float inverseSampleRate);

private:
    struct SquaresRing
    {
        juce::HeapBlock<float> squares;
        double sum = 0.0;
        double sumSinceWrap = 0.0;
        int nonZero = 0;
        int pushesSinceWrap = 0;

        inline void push (float y, int pos) noexcept
        {
            // NaN and infinity enter as the largest float: the meter reads
            // full, and everything stays finite once the audio is again.
            const float s = std::min (FLT_MAX, y * y);
            const float old = squares[pos];
            squares[pos] = s;
            sum = ((double) s - (double) old) + sum;
            sumSinceWrap += (double) s;
            ++pushesSinceWrap;
            nonZero += (s != 0.0f ? 1 : 0) - (old != 0.0f ? 1 : 0);
        }

        // Only a ring written all the way round holds exactly what was
        // summed since the last wrap (a mono stretch leaves the right one be).
        void wrap (int length) noexcept
        {
            if (pushesSinceWrap == length)
                sum = sumSinceWrap;
            sumSinceWrap = 0.0;
            pushesSinceWrap = 0;
        }

        float value() const noexcept
        {
            // Clipped to the largest float: a second of overloaded samples
            // must read as a huge level, not as infinity.
            return nonZero == 0 ? 0.0f : (float) std::min ((double) FLT_MAX, std::max (0.0, sum));
        }
    };

    inline void advance() noexcept
    {
        if (++squaresPos >= ringLength)
        {
            squaresPos = 0;
            left.wrap (ringLength);
            right.wrap (ringLength);
        }
    }

    inline void updateHoldAndPeak (float reduction, float p) noexcept
    {
        // Written as selections so that the compiler needs no branch, whose
        // outcome would follow the music.
        const float decayedHold = grHold * holdDecay;
        grHold = reduction > grHold ? reduction : decayedHold;
        const float decayedPeak = peak * peakDecay;
        peak = p > peak ? p : decayedPeak;
    }

    int ringLength = 0;
    float inverseRate = 0.0f;
    float holdDecay = 1.0f;  // 1 - 2 / sampleRate per sample
    float peakDecay = 1.0f;  // 1 - 1 / sampleRate per sample

    SquaresRing left, right;
    int squaresPos = 0;
    bool lastBlockSingle = false;
    float grHold = 0.0f;
    float peak = 0.0f;

    std::atomic<float> grValue { 1.0f };
    std::atomic<float> peakValue { 0.0f };
    std::atomic<float> rmsValue { 0.0f };
    std::atomic<float> rmsLeft { 0.0f }, rmsRight { 0.0f };
    std::atomic<float> liveSumLeft { 0.0f }, liveSumRight { 0.0f };
};

inline void OutputMeters::addSingle (float reduction, float y) noexcept
{
    left.push (y, squaresPos);
    advance();
    updateHoldAndPeak (reduction, std::abs (y));
}

inline void OutputMeters::addStereo (float reduction, float yL, float yR) noexcept
{
    left.push (yL, squaresPos);
    right.push (yR, squaresPos);
    advance();
    const float aL = std::abs (yL), aR = std::abs (yR);
    updateHoldAndPeak (reduction, aR > aL ? aR : aL);
}
