#pragma once

#include <JuceHeader.h>

#include "processor/Bs1770PeakDetector.h"
#include "processor/TruePeakDetector.h"
#include "processor/TruePeakLowPass.h"
#include "processor/WindowTransition.h"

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
// is the real one and a host's delay compensation lines the track up. Its
// ring keeps truePeakDelay more inputs than the N it delays by: the history
// a switch into true-peak mode needs (see primeTruePeak).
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
    // What the window maxima are kept for: the left channel alone, the
    // larger of the two channels per sample (one gain for both), or each
    // channel on its own (one gain per channel).
    enum class Channels { single, linked, unlinked };

    // Allocates for N (the maximum look-ahead) and resets everything for L.
    void prepare (int maxLookahead, int lookahead);

    // The look-ahead (within the arrays sized by prepare), the channels and
    // the mode the next passes run with: every change goes through
    // WindowTransition, which states what holds across it. A new length is
    // reached over the next samples: the smoothing glides to it a sample at
    // a time while the line, laid from the pre-delay (which always holds the
    // last N inputs), leads a longer one and follows a shorter one. The
    // audio leaves N samples after it came in throughout: nothing is
    // dropped, repeated or brought back from an earlier setting.
    // Returns the channels the passes must run with: unlinked, each
    // channel with the shared target, while a link switched on converges.
    // O(N), never allocates.
    Channels moveTo (int lookahead, Channels channels, bool truePeak) noexcept
    {
        return channelsOf (WindowTransition::apply (*this, { lookahead, modeFor (channels), truePeak }, true));
    }

    int getLookahead() const noexcept { return lookaheadSamples; }
    // The length of each of the smoothing's two averages: L / 2 in steady
    // state; while a new look-ahead is taken up it glides there a sample at
    // a time (SmoothingGlide), and the line follows or leads it.
    int getSmoothingHalf() const noexcept { return halfLookahead; }
    // The smoothing's glide, for a ramp that moves in step with it.
    const SmoothingGlide& getSmoothing() const noexcept { return window.glide; }

    // True-peak mode. The audio first loses the band just below half the
    // rate (TruePeakLowPass: no detector with a few milliseconds to answer
    // can follow it), and the window then holds, per sample, the largest
    // magnitude of the reconstructed waveform of that filtered audio around
    // it (TruePeakDetector) rather than the sample's own. It also holds the
    // sample leaving the line: so every smoothed gain that reaches a sample,
    // the last one included, already accounts for it, and an isolated peak
    // no longer leaks (A - T) / M^2 over the threshold. The filter's and the
    // detector's delays come out of the pre-delay, so the look-ahead in this
    // mode is at most N - D.
    // The filter: 2 x 40 + 1 taps, -6 dB at 0.477 fs, Kaiser beta 5.65: flat
    // within 0.01 dB up to 0.455 fs (20 kHz at 44.1 kHz), -8.5 dB at 0.48,
    // -22 dB at 0.49, at least 49 dB down from 0.4975 fs on. The detector:
    // K = 40 taps either side, Kaiser beta 4, exact to a few hundredths of a
    // dB over what the filter passes; beside it, the BS.1770 meter's own
    // interpolator (Bs1770PeakDetector), whose images read high on clipped
    // noise. The window holds the larger of the two.
    static constexpr int truePeakFilterDelay = 40;
    static constexpr double truePeakFilterCutoff = 0.477;
    static constexpr double truePeakFilterBeta = 5.65;
    static constexpr int truePeakDetectorDelay = 40;
    static constexpr double truePeakBeta = 4.0;
    static constexpr int truePeakDelay = truePeakFilterDelay + truePeakDetectorDelay;
    // The shortest look-ahead true-peak mode runs with. Below it the gain
    // moves so fast from sample to sample that the output's waveform
    // between the samples is no longer the input's scaled, and new peaks
    // come out over the ceiling however well the detector reads the input.
    static constexpr int shortestTruePeakLookahead = 32;
    // The look-ahead a mode can run with when `wanted` is asked for.
    int usableLookahead (int wanted, bool truePeak) const noexcept;
    // Whether the 5 ms hold the filter's and the detector's delays and the
    // shortest look-ahead; at lower rates true-peak mode falls back to
    // sample peaks.
    bool canRunTruePeak() const noexcept { return maxLookaheadSamples >= truePeakDelay + shortestTruePeakLookahead; }
    // Blocks are detected, then limited, in pieces of at most this length.
    static constexpr int truePeakChunk = 256;
    // Runs the filter and the detector over the next n (<= truePeakChunk)
    // input samples of one or two channels, ahead of the pass that limits
    // them: the filtered audio comes truePeakFilterDelay samples late, the
    // detector's values truePeakDelay samples late.
    void detectTruePeaks (const float* left, const float* right, int n) noexcept;
    const float* getFilteredLeft() const noexcept { return filteredLeft.get(); }
    const float* getFilteredRight() const noexcept { return filteredRight.get(); }
    const float* getDetectedLeft() const noexcept { return detectedLeft.get(); }
    const float* getDetectedRight() const noexcept { return detectedRight.get(); }
    int getMaxLookahead() const noexcept { return maxLookaheadSamples; }

    // The state a run of samples works on, copied into a local object for
    // the length of a block and written back when it goes out of scope.
    // Kept in members, every value would have to be reloaded after each
    // store of a sample (the compiler cannot tell the audio from the state),
    // which puts a memory round trip into every running sum and maximum.
    // One pass at a time per gain computer; the per-sample calls below make
    // a pass of one sample each. A pass of another mode than the window's
    // moves the window to it first (a link switched on takes effect at
    // once there: see WindowTransition::apply).
    template <Channels channels, bool truePeak = false>
    class Pass;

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
    friend class WindowTransition;
    using WindowMode = WindowTransition::Mode;

    static constexpr WindowMode modeFor (Channels c) noexcept
    {
        return c == Channels::single ? WindowMode::single
             : c == Channels::linked ? WindowMode::linked : WindowMode::unlinked;
    }
    static constexpr Channels channelsOf (WindowMode m) noexcept
    {
        return m == WindowMode::single ? Channels::single
             : m == WindowMode::linked ? Channels::linked : Channels::unlinked;
    }

    // One moving-average stage: M newest values and their sum. Float values
    // are held as doubles: exact, and the running sum needs no conversion of
    // the value that leaves it.
    struct Stage
    {
        juce::HeapBlock<double> values;
        double sum = 0.0;

        void resetToUnity (int capacity, int m) noexcept
        {
            for (int i = 0; i < capacity; ++i)
                values[i] = 1.0;
            sum = (double) m;
        }

        // m times a float is exact in double, the same as summing the
        // entries one by one.
        void fill (float value, int m) noexcept
        {
            for (int i = 0; i < m; ++i)
                values[i] = (double) value;
            sum = (double) m * (double) value;
        }
    };

    // Replaces the value at pos and returns the new average. The sum is
    // scaled by 1/M in double: within a double rounding of the quotient, so
    // the float result is the same but for the rarest ties, a full sum of
    // ones still gives exactly 1, and no division sits in the per-sample
    // chain.
    static inline float push (double* values, double& sum, float v, int pos, double inverseM) noexcept
    {
        const double old = values[pos];
        values[pos] = (double) v;
        sum = ((double) v - old) + sum;
        return roundedToFloat (sum * inverseM);
    }

    // A double rounded to float where no optimiser can skip the rounding.
    // The average leaves one stage as a float and enters the next as a
    // double again; in the unlinked loop GCC 12's straight-line vectoriser
    // put the two channels' averages in one pair of lanes and let that pair
    // stand for (double) (float) x unrounded: the next stage then stored and
    // summed values up to half a float step off, and the gain came out one
    // step away (ties at half a step rounded the wrong way) once in a few
    // hundred samples, depending on how the loop around it was compiled.
    // The empty statement says only that the float may have changed, so the
    // value that goes on is the rounded one.
    static inline float roundedToFloat (double x) noexcept
    {
        float f = (float) x;
       #if defined (__GNUC__) && (defined (__x86_64__) || defined (__i386__))
        asm ("" : "+x" (f));
       #elif defined (__GNUC__)
        asm ("" : "+r" (f));
       #endif
        return f;
    }

    static double sumOf (const double* values, int m) noexcept
    {
        double s = 0.0;
        for (int i = 0; i < m; ++i)
            s += values[i];
        return s;
    }

    void placePreDelayReader() noexcept
    {
        preDelayReadPos = preDelayPos - preDelaySamples;
        if (preDelayReadPos < 0)
            preDelayReadPos += ringLength;
    }

    // The ring slot of the input `age` samples before the newest (age 0).
    int ringSlotOfAge (int age) const noexcept
    {
        return ((preDelayPos - 1 - age) % ringLength + ringLength) % ringLength;
    }

    // The gain that brings the held peak down to the threshold. Written as
    // ">=" so that a zero threshold over a silent window gives 1, not 0/0.
    static inline float targetGain (float thresholdLinear, float m) noexcept
    {
        return thresholdLinear >= m ? 1.0f : thresholdLinear / m;
    }

    static inline float larger (float m, float a) noexcept { return a > m ? a : m; }
    static inline float smaller (float m, float a) noexcept { return a < m ? a : m; }

    // The larger magnitude of a stereo sample; a NaN in one channel leaves
    // the other, so a NaN is never held. Written as a maximum and a test for
    // NaN, which compile without a branch: which channel is louder changes
    // from sample to sample, and a branch on it would often be mispredicted.
    static inline float largerMagnitude (float aL, float aR) noexcept
    {
        const float louder = aR > aL ? aR : aL;
        return std::isnan (aL) ? aR : louder;
    }

    // The suffix maxima alone, at the start of every cycle (when nothing of
    // the new cycle is written yet, the running maxima restart from 0).
    template <WindowMode mode, bool truePeak = false>
    void refreshSuffixes() noexcept;
    void refreshSuffixes (WindowMode mode) noexcept;

    // At a switch into true-peak mode: the filter and the detector are run
    // over the inputs the pre-delay ring holds, oldest first, so that their
    // outputs and their histories are those of a filter and a detector that
    // had always run, and the look-ahead line takes the filtered audio too.
    // The ring holds the N inputs still to leave and the truePeakDelay
    // before them: exactly what the sample leaving next needs, its filtered
    // neighbours for the detector and their inputs for the filter. So every
    // sample still to leave is filtered and detected with its whole
    // history, as if the mode had always run. (With N inputs alone, the
    // first 40 out kept their unfiltered values and the detector read the
    // missing history as silence: the edge it saw rang 14 % over a steady
    // tone, and the gain was pulled down for nothing.) Bounded by N + 80.
    void primeTruePeak() noexcept;
    // Both detectors over n filtered samples of one or two channels, the
    // larger value of the two per sample into the detected buffers.
    void detectFiltered (const float* left, const float* right, int n) noexcept;

    int maxLookaheadSamples = 0; // N
    int lookaheadSamples = 0;    // L: the line's length
    int halfLookahead = 0;       // M: the averages' length, L / 2 but while gliding
    double inverseHalf = 1.0;    // 1 / M
    int preDelaySamples = 0;     // N - L
    int ringLength = 0;          // N + truePeakDelay: the pre-delay ring's slots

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
    WindowTransition window;
    float windowMax = 0.0f;

    // True-peak mode: the filtered audio and the detector's values in rings
    // beside the pre-delay ring (slot for slot the same samples; the
    // pre-delay ring itself keeps the unfiltered inputs), the values also in
    // lines beside the look-ahead lines. The filter writes its delay behind
    // the ring's write position, the detector D slots behind.
    TruePeakLowPass lowPassLeft { truePeakFilterDelay, truePeakFilterCutoff, truePeakFilterBeta },
        lowPassRight { truePeakFilterDelay, truePeakFilterCutoff, truePeakFilterBeta };
    TruePeakDetector detectorLeft { truePeakDetectorDelay, truePeakBeta },
        detectorRight { truePeakDetectorDelay, truePeakBeta };
    Bs1770PeakDetector meterLeft { truePeakDetectorDelay }, meterRight { truePeakDetectorDelay };
    juce::HeapBlock<float> meterValues;
    juce::HeapBlock<float> filteredLeft, filteredRight, detectedLeft, detectedRight;
    juce::HeapBlock<float> filteredRingLeft, filteredRingRight;
    juce::HeapBlock<float> peakRingLeft, peakRingRight, peakLineLeft, peakLineRight;
    int filteredRingPos = 0, peakRingPos = 0;

    Stage linkedStage1, linkedStage2, leftStage1, leftStage2, rightStage1, rightStage2;
    // While the smoothing glides to a new length: the time of the oldest
    // target behind each second-stage entry (see SmoothingGlide).
    juce::HeapBlock<int> glideOrigins;
    int stagePos = 0;   // one position serves all stages: they wrap together

    float currentGain = 1.0f, currentGainLeft = 1.0f, currentGainRight = 1.0f;
};

//==============================================================================
template <LookaheadGainComputer::Channels channels, bool truePeak>
class LookaheadGainComputer::Pass
{
public:
    Pass (LookaheadGainComputer& gainComputer, float thresholdLinear) noexcept
        : owner (readied (gainComputer)), threshold (thresholdLinear)
    {
        auto& first1 = channels == Channels::unlinked ? owner.leftStage1 : owner.linkedStage1;
        auto& first2 = channels == Channels::unlinked ? owner.leftStage2 : owner.linkedStage2;
        stage1 = first1.values.get();
        stage2 = first2.values.get();
        sum1 = first1.sum;
        sum2 = first2.sum;
        stage3 = owner.rightStage1.values.get();
        stage4 = owner.rightStage2.values.get();
        sum3 = owner.rightStage1.sum;
        sum4 = owner.rightStage2.sum;
    }

    ~Pass()
    {
        owner.preDelayPos = prePos;
        owner.preDelayReadPos = preRead;
        owner.peakRingPos = peakPos;
        owner.filteredRingPos = filteredPos;
        owner.writePos = writePos;
        owner.runningFirst = runningFirst;
        owner.runningSecond = runningSecond;
        owner.windowMax = windowMax;
        owner.stagePos = stagePos;
        auto& first1 = channels == Channels::unlinked ? owner.leftStage1 : owner.linkedStage1;
        auto& first2 = channels == Channels::unlinked ? owner.leftStage2 : owner.linkedStage2;
        first1.sum = sum1;
        first2.sum = sum2;
        owner.rightStage1.sum = sum3;
        owner.rightStage2.sum = sum4;
        owner.currentGain = gain;
        owner.currentGainLeft = gainLeft;
        owner.currentGainRight = gainRight;
        if (gliding)
        {
            owner.halfLookahead = glide.half;
            owner.inverseHalf = 1.0 / (double) glide.half;
        }
        owner.window.notePass (threshold, cycles);
    }

    Pass (const Pass&) = delete;
    Pass& operator= (const Pass&) = delete;

    inline float single (float x, float thresholdLinear, float& delayed) noexcept
    {
        static_assert (channels == Channels::single);
        x = preDelay (preLeft, x);
        advancePreDelay();

        delayed = lineLeft[writePos];
        lineLeft[writePos] = x;
        windowMax = windowMaxFirst (std::abs (x));
        advanceWritePos();

        gain = smooth (targetGain (thresholdLinear, windowMax));
        return gain;
    }

    inline float linked (float xL, float xR, float thresholdLinear, float& delayedL, float& delayedR) noexcept
    {
        static_assert (channels == Channels::linked);
        enterStereo (xL, xR, delayedL, delayedR);
        windowMax = windowMaxFirst (largerMagnitude (std::abs (xL), std::abs (xR)));
        advanceWritePos();

        gain = smooth (targetGain (thresholdLinear, windowMax));
        return gain;
    }

    inline void unlinked (float xL, float xR, float thresholdLinear, float& delayedL, float& delayedR,
                          float& gL, float& gR) noexcept
    {
        static_assert (channels == Channels::unlinked);
        enterStereo (xL, xR, delayedL, delayedR);
        const float maxLeft = windowMaxFirst (std::abs (xL));
        runningSecond = larger (runningSecond, std::abs (xR));
        const float maxRight = larger (runningSecond, suffixSecond[writePos + 1]);
        windowMax = maxRight > maxLeft ? maxRight : maxLeft;
        advanceWritePos();
        smoothUnlinked (targetGain (thresholdLinear, sharing ? windowMax : maxLeft),
                        targetGain (thresholdLinear, sharing ? windowMax : maxRight), gL, gR);
    }

    // The true-peak steps: f, fL, fR are the filtered audio that came with
    // this input (for the input truePeakFilterDelay samples earlier), p, pL,
    // pR the detector's values (for the input D samples earlier).
    inline float singleTruePeak (float x, float f, float p, float thresholdLinear, float& delayed) noexcept
    {
        static_assert (channels == Channels::single && truePeak);
        x = filteredPreDelay (preLeft, filteredRingL, x, f);
        p = peakPreDelay (peakRingL, p);
        advancePreDelay();
        startCycleIfDue();

        delayed = lineLeft[writePos];
        lineLeft[writePos] = x;
        peakLineL[writePos] = p;
        windowMax = windowMaxFirst (p);
        advanceWritePos();

        gain = smooth (targetGain (thresholdLinear, windowMax));
        return gain;
    }

    inline float linkedTruePeak (float xL, float xR, float fL, float fR, float pL, float pR, float thresholdLinear,
                                 float& delayedL, float& delayedR) noexcept
    {
        static_assert (channels == Channels::linked && truePeak);
        pL = peakPreDelay (peakRingL, pL);
        pR = peakPreDelay (peakRingR, pR);
        enterStereoFiltered (xL, xR, fL, fR, delayedL, delayedR);
        startCycleIfDue();
        peakLineL[writePos] = pL;
        peakLineR[writePos] = pR;
        windowMax = windowMaxFirst (largerMagnitude (pL, pR));
        advanceWritePos();

        gain = smooth (targetGain (thresholdLinear, windowMax));
        return gain;
    }

    inline void unlinkedTruePeak (float xL, float xR, float fL, float fR, float pL, float pR,
                                  float thresholdLinear, float& delayedL, float& delayedR, float& gL,
                                  float& gR) noexcept
    {
        static_assert (channels == Channels::unlinked && truePeak);
        pL = peakPreDelay (peakRingL, pL);
        pR = peakPreDelay (peakRingR, pR);
        enterStereoFiltered (xL, xR, fL, fR, delayedL, delayedR);
        startCycleIfDue();
        peakLineL[writePos] = pL;
        peakLineR[writePos] = pR;
        const float maxLeft = windowMaxFirst (pL);
        runningSecond = larger (runningSecond, pR);
        const float maxRight = larger (runningSecond, suffixSecond[writePos]);
        windowMax = maxRight > maxLeft ? maxRight : maxLeft;
        advanceWritePos();
        smoothUnlinked (targetGain (thresholdLinear, sharing ? windowMax : maxLeft),
                        targetGain (thresholdLinear, sharing ? windowMax : maxRight), gL, gR);
    }

private:
    // The window must be this pass's before its state is copied. The
    // processor moves it before the block (LookaheadGainComputer::moveTo);
    // a pass of another mode, run directly, moves it here.
    static LookaheadGainComputer& readied (LookaheadGainComputer& g) noexcept
    {
        if (g.window.mode != modeFor (channels) || g.window.truePeak != truePeak)
            WindowTransition::apply (g, { g.window.glide.goal, modeFor (channels), truePeak }, false);
        return g;
    }

    // The detector's value for the input that is D samples old goes into
    // its ring slot; the value for the sample now leaving the pre-delay
    // comes out of the same slot as that sample.
    inline float peakPreDelay (float* ring, float p) const noexcept
    {
        ring[peakPos] = p;
        return ring[preRead];
    }

    // The unfiltered input goes into the pre-delay ring (sample-peak mode
    // and a later switch into true-peak mode start from it), the filtered
    // audio into its own ring; the sample leaving is the filtered one.
    inline float filteredPreDelay (float* line, float* filtered, float x, float f) const noexcept
    {
        line[prePos] = x;
        filtered[filteredPos] = f;
        return filtered[preRead];
    }

    inline void enterStereoFiltered (float& xL, float& xR, float fL, float fR, float& delayedL,
                                     float& delayedR) noexcept
    {
        xL = filteredPreDelay (preLeft, filteredRingL, xL, fL);
        xR = filteredPreDelay (preRight, filteredRingR, xR, fR);
        advancePreDelay();

        delayedL = lineLeft[writePos];
        delayedR = lineRight[writePos];
        lineLeft[writePos] = xL;
        lineRight[writePos] = xR;
    }

    inline void smoothUnlinked (float targetLeft, float targetRight, float& gL, float& gR) noexcept
    {
        if (gliding)
        {
            const auto s = glide.next();
            const double inverse = 1.0 / (double) s.length;
            const float al = glidePush (stage1, sum1, targetLeft, s, inverse);
            const float ar = glidePush (stage3, sum3, targetRight, s, inverse);
            gainLeft = glidePush (stage2, sum2, al, s, inverse);
            gainRight = glidePush (stage4, sum4, ar, s, inverse);
            if (s.resum)
            {
                sum1 = glide.sumOf (stage1);
                sum2 = glide.sumOf (stage2);
                sum3 = glide.sumOf (stage3);
                sum4 = glide.sumOf (stage4);
            }
            gL = gainLeft;
            gR = gainRight;
            return;
        }
        const float al = push (stage1, sum1, targetLeft, stagePos, inverseHalf);
        const float ar = push (stage3, sum3, targetRight, stagePos, inverseHalf);
        gainLeft = push (stage2, sum2, al, stagePos, inverseHalf);
        gainRight = push (stage4, sum4, ar, stagePos, inverseHalf);
        if (++stagePos >= halfLookahead)
        {
            stagePos = 0;
            sum1 = sumOf (stage1, halfLookahead);
            sum2 = sumOf (stage2, halfLookahead);
            sum3 = sumOf (stage3, halfLookahead);
            sum4 = sumOf (stage4, halfLookahead);
        }
        gL = gainLeft;
        gR = gainRight;
    }

    inline float preDelay (float* line, float x) const noexcept
    {
        line[prePos] = x;
        return line[preRead];
    }

    // The read position runs N - L slots behind the write position.
    inline void advancePreDelay() noexcept
    {
        if (++prePos >= preLength)
            prePos = 0;
        if (++preRead >= preLength)
            preRead = 0;
        if constexpr (truePeak)
        {
            if (++peakPos >= preLength)
                peakPos = 0;
            if (++filteredPos >= preLength)
                filteredPos = 0;
        }
    }

    inline void advanceWritePos() noexcept
    {
        if (++writePos >= lookahead)
            writePos = 0;
    }

    // A stereo sample through the pre-delay into the look-ahead line: xL and
    // xR become the samples entering the window, delayed the ones leaving.
    inline void enterStereo (float& xL, float& xR, float& delayedL, float& delayedR) noexcept
    {
        xL = preDelay (preLeft, xL);
        xR = preDelay (preRight, xR);
        advancePreDelay();

        delayedL = lineLeft[writePos];
        delayedR = lineRight[writePos];
        lineLeft[writePos] = xL;
        lineRight[writePos] = xR;
    }

    // A new cycle begins with the suffix maxima of the one just completed.
    // In true-peak mode the window also keeps the slot being overwritten,
    // the sample leaving the line now, so there they are taken before slot
    // 0 receives its new value: taken after, they would miss the leaving
    // sample once per cycle, and its true peak would leave unlimited.
    inline void startCycleIfDue() noexcept
    {
        if (writePos == 0)
        {
            owner.template refreshSuffixes<modeFor (channels), truePeak>();
            runningFirst = runningSecond = 0.0f;
            ++cycles;
        }
    }

    // The maximum of the window after slot writePos received magnitude a.
    inline float windowMaxFirst (float a) noexcept
    {
        if constexpr (! truePeak)
            startCycleIfDue();
        runningFirst = larger (runningFirst, a);
        return larger (runningFirst, suffixFirst[truePeak ? writePos : writePos + 1]);
    }

    inline float smooth (float g) noexcept
    {
        if (gliding)
        {
            const auto s = glide.next();
            const double inverse = 1.0 / (double) s.length;
            const float a = glidePush (stage1, sum1, g, s, inverse);
            const float smoothed = glidePush (stage2, sum2, a, s, inverse);
            if (s.resum)
            {
                sum1 = glide.sumOf (stage1);
                sum2 = glide.sumOf (stage2);
            }
            return smoothed;
        }
        const float a = push (stage1, sum1, g, stagePos, inverseHalf);
        const float smoothed = push (stage2, sum2, a, stagePos, inverseHalf);
        if (++stagePos >= halfLookahead)
        {
            stagePos = 0;
            sum1 = sumOf (stage1, halfLookahead);
            sum2 = sumOf (stage2, halfLookahead);
        }
        return smoothed;
    }

    // One step of an average while the smoothing glides: the entries that
    // leave go out of the sum together with the one that comes in.
    static inline float glidePush (double* values, double& sum, float v, const SmoothingGlide::Step& s,
                                   double inverse) noexcept
    {
        const double old = s.drop >= 0 ? values[s.drop] : 0.0;
        const double oldAlso = s.dropAlso >= 0 ? values[s.dropAlso] : 0.0;
        values[s.write] = (double) v;
        sum = (((double) v - old) - oldAlso) + sum;
        return roundedToFloat (sum * inverse);
    }

    LookaheadGainComputer& owner;
    const float threshold;
    // The smoothing glides to a new length in this pass (set per block by
    // WindowTransition::apply).
    SmoothingGlide& glide = owner.window.glide;
    const bool gliding = glide.active;
    // Unlinked passes of a link switched on, converging: both channels
    // take the target of the louder.
    const bool sharing = owner.window.sharing;
    int cycles = 0;   // cycles of the line begun in this pass

    float* const preLeft = owner.preDelayLeft.get();
    float* const preRight = owner.preDelayRight.get();
    const int preLength = owner.ringLength;
    int prePos = owner.preDelayPos, preRead = owner.preDelayReadPos;
    float* const peakRingL = owner.peakRingLeft.get();
    float* const peakRingR = owner.peakRingRight.get();
    float* const peakLineL = owner.peakLineLeft.get();
    float* const peakLineR = owner.peakLineRight.get();
    int peakPos = owner.peakRingPos;
    float* const filteredRingL = owner.filteredRingLeft.get();
    float* const filteredRingR = owner.filteredRingRight.get();
    int filteredPos = owner.filteredRingPos;

    float* const lineLeft = owner.delayLeft.get();
    float* const lineRight = owner.delayRight.get();
    const int lookahead = owner.lookaheadSamples;
    int writePos = owner.writePos;

    const float* const suffixFirst = owner.suffixFirst.get();
    const float* const suffixSecond = owner.suffixSecond.get();
    float runningFirst = owner.runningFirst, runningSecond = owner.runningSecond;
    float windowMax = owner.windowMax;

    const int halfLookahead = owner.halfLookahead;
    const double inverseHalf = owner.inverseHalf;
    int stagePos = owner.stagePos;
    double* stage1 = nullptr;
    double* stage2 = nullptr;
    double* stage3 = nullptr;
    double* stage4 = nullptr;
    double sum1 = 0.0, sum2 = 0.0, sum3 = 0.0, sum4 = 0.0;

    float gain = owner.currentGain, gainLeft = owner.currentGainLeft, gainRight = owner.currentGainRight;
};

inline float LookaheadGainComputer::processSingle (float x, float thresholdLinear, float& delayed) noexcept
{
    Pass<Channels::single> pass (*this, thresholdLinear);
    return pass.single (x, thresholdLinear, delayed);
}

inline float LookaheadGainComputer::processLinked (float xL, float xR, float thresholdLinear,
                                                   float& delayedL, float& delayedR) noexcept
{
    Pass<Channels::linked> pass (*this, thresholdLinear);
    return pass.linked (xL, xR, thresholdLinear, delayedL, delayedR);
}

inline void LookaheadGainComputer::processUnlinked (float xL, float xR, float thresholdLinear,
                                                    float& delayedL, float& delayedR,
                                                    float& gainL, float& gainR) noexcept
{
    Pass<Channels::unlinked> pass (*this, thresholdLinear);
    pass.unlinked (xL, xR, thresholdLinear, delayedL, delayedR, gainL, gainR);
}
