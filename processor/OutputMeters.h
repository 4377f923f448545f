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
// never drift however long the processor runs; a count of the zero squares
// pushed in a row makes a second of digital silence read exactly zero.
class OutputMeters
{
public:
    OutputMeters();

    // Allocates one second of squares per channel and zeroes the sums; the
    // published meter values are kept.
    void prepare (int sampleRate, float inverseSampleRate);

    // Loads the published values the per-sample updates work on.
    void beginBlock (bool singleChannel) noexcept;

    // The per-sample state, copied into a local object for the length of a
    // block and written back when it goes out of scope, so that the running
    // sums and maxima stay in registers rather than being reloaded after
    // every store of a sample. One pass at a time.
    class Pass;

    // One sample (or stereo sample) as a pass of its own.
    inline void addSingle (float reduction, float y) noexcept;
    inline void addStereo (float reduction, float yL, float yR) noexcept;

    // A run of stereo samples with their reduction amounts, after the
    // limiter has written them: the same arithmetic as addStereo sample by
    // sample, with the two channels' sums side by side in one pair of lanes
    // and the squares of a stretch worked out before their running sums.
    // Must not run while a Pass is alive.
    void addStereoRun (const float* reduction, const float* yL, const float* yR, int n) noexcept;

    // The running part of a stereo run (the sums, the hold, the peak) as
    // single steps, for a caller that works beside it: take() a stretch,
    // then step() through it, in a loop of the caller's own (see
    // PreStageBesideMeters). addStereoRun is take() and all the steps.
    class StereoChain;
    // The longest stretch StereoChain takes; and whether the ring is long
    // enough for stretches of n to wrap at most once each.
    static constexpr int chainPieceLength = 128;
    bool canChainStretchesOf (int n) const noexcept { return n <= chainPieceLength && n <= ringLength; }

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
    // The largest reduction amount (0 none, 1 silence) since the last call,
    // for the window's history, which shows each block's deepest point
    // rather than the needle's held and decaying one. Audio thread.
    float takeBlockReduction() noexcept
    {
        const float r = blockReduction;
        blockReduction = 0.0f;
        return r;
    }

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
    // One second of squares and what is known of them. The sum is also
    // kept since the last wrap of the ring: when the ring was written all
    // the way round since then, that sum is exactly what the ring holds and
    // replaces the running one, so the running sum never drifts (a mono
    // stretch leaves the right ring be, and its sum too).
    struct SquaresRing
    {
        juce::HeapBlock<float> squares;
        double sum = 0.0;
        double sumSinceWrap = 0.0;
        int pushesSinceWrap = 0;
        // Zero squares pushed in a row (at least the ring's length means the
        // ring holds nothing else); held to the length at every wrap.
        int zeroRun = 0;

        float value (int length) const noexcept
        {
            // Clipped to the largest float: a second of overloaded samples
            // must read as a huge level, not as infinity.
            return zeroRun >= length ? 0.0f : (float) std::min ((double) FLT_MAX, std::max (0.0, sum));
        }
    };

    int ringLength = 0;
    float inverseRate = 0.0f;
    float holdDecay = 1.0f;  // 1 - 2 / sampleRate per sample
    float peakDecay = 1.0f;  // 1 - 1 / sampleRate per sample

    SquaresRing left, right;
    int squaresPos = 0;
    bool lastBlockSingle = false;
    float grHold = 0.0f;
    float peak = 0.0f;
    float blockReduction = 0.0f;

    std::atomic<float> grValue { 1.0f };
    std::atomic<float> peakValue { 0.0f };
    std::atomic<float> rmsValue { 0.0f };
    std::atomic<float> rmsLeft { 0.0f }, rmsRight { 0.0f };
    std::atomic<float> liveSumLeft { 0.0f }, liveSumRight { 0.0f };
};

class OutputMeters::Pass
{
public:
    explicit Pass (OutputMeters& m) noexcept : owner (m) {}

    ~Pass()
    {
        store (owner.left, left);
        store (owner.right, right);
        owner.squaresPos = pos;
        owner.grHold = grHold;
        owner.peak = peak;
        owner.blockReduction = deepest;
    }

    Pass (const Pass&) = delete;
    Pass& operator= (const Pass&) = delete;

    inline void addSingle (float reduction, float y) noexcept
    {
        push (left, y);
        advance();
        updateHoldAndPeak (reduction, std::abs (y));
    }

    inline void addStereo (float reduction, float yL, float yR) noexcept
    {
        push (left, yL);
        push (right, yR);
        advance();
        const float aL = std::abs (yL), aR = std::abs (yR);
        updateHoldAndPeak (reduction, aR > aL ? aR : aL);
    }

private:
    struct Ring
    {
        float* squares;
        double sum, sumSinceWrap;
        int pushesSinceWrap, zeroRun;
    };

    static Ring load (SquaresRing& r) noexcept
    {
        return { r.squares.get(), r.sum, r.sumSinceWrap, r.pushesSinceWrap, r.zeroRun };
    }

    static void store (SquaresRing& r, const Ring& l) noexcept
    {
        r.sum = l.sum;
        r.sumSinceWrap = l.sumSinceWrap;
        r.pushesSinceWrap = l.pushesSinceWrap;
        r.zeroRun = l.zeroRun;
    }

    inline void push (Ring& r, float y) noexcept
    {
        // NaN and infinity enter as the largest float: the meter reads
        // full, and everything stays finite once the audio is again.
        const float s = std::min (FLT_MAX, y * y);
        const float old = r.squares[pos];
        r.squares[pos] = s;
        r.sum = ((double) s - (double) old) + r.sum;
        r.sumSinceWrap += (double) s;
        ++r.pushesSinceWrap;
        r.zeroRun = s != 0.0f ? 0 : r.zeroRun + 1;
    }

    inline void wrap (Ring& r) noexcept
    {
        if (r.pushesSinceWrap == length)
            r.sum = r.sumSinceWrap;
        r.sumSinceWrap = 0.0;
        r.pushesSinceWrap = 0;
        r.zeroRun = std::min (r.zeroRun, length);
    }

    inline void advance() noexcept
    {
        if (++pos >= length)
        {
            pos = 0;
            wrap (left);
            wrap (right);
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
        deepest = reduction > deepest ? reduction : deepest;
    }

    OutputMeters& owner;
    Ring left = load (owner.left);
    Ring right = load (owner.right);
    const int length = owner.ringLength;
    int pos = owner.squaresPos;
    const float holdDecay = owner.holdDecay;
    const float peakDecay = owner.peakDecay;
    float grHold = owner.grHold;
    float peak = owner.peak;
    float deepest = owner.blockReduction;
};

inline void OutputMeters::addSingle (float reduction, float y) noexcept
{
    Pass (*this).addSingle (reduction, y);
}

inline void OutputMeters::addStereo (float reduction, float yL, float yR) noexcept
{
    Pass (*this).addStereo (reduction, yL, yR);
}

class OutputMeters::StereoChain
{
public:
    typedef double DoublePair __attribute__ ((vector_size (2 * sizeof (double))));
    typedef float FloatQuad __attribute__ ((vector_size (4 * sizeof (float))));

    // What a step works on, to be copied into registers for a run of steps.
    struct State
    {
        DoublePair sum, sinceWrap;
        // The third lane never decays: it keeps the deepest reduction.
        FloatQuad held, decays;
        float* ringL;
        float* ringR;
        const float* squaresL;
        const float* squaresR;
        const float* peaks;
        const float* reduction;
        int pos, k, n;
        int wrapAt;                 // the step after which the rings wrap, or -1
        bool refreshLeft, refreshRight;   // and whether their sums are then replaced

        bool pending() const noexcept { return k < n; }

        inline void step() noexcept
        {
            const DoublePair s { (double) squaresL[k], (double) squaresR[k] };
            const DoublePair old { (double) ringL[pos], (double) ringR[pos] };
            ringL[pos] = squaresL[k];
            ringR[pos] = squaresR[k];
            sum = (s - old) + sum;
            sinceWrap = sinceWrap + s;

            // The hold and the peak: jump up to a larger value, else decay.
            const FloatQuad in { reduction[k], peaks[k], reduction[k], 0.0f };
            const FloatQuad decayed = held * decays;
            held = in > held ? in : decayed;
            ++pos;
            if (++k == wrapAt)
                wrap();
        }

        // The ring was written all the way round since its last wrap: its
        // sum is exactly the sum since then, and replaces the running one.
        void wrap() noexcept
        {
            pos = 0;
            sum = DoublePair { refreshLeft ? sinceWrap[0] : sum[0], refreshRight ? sinceWrap[1] : sum[1] };
            sinceWrap = DoublePair { 0.0, 0.0 };
        }
    };

    explicit StereoChain (OutputMeters& m) noexcept;
    ~StereoChain();

    StereoChain (const StereoChain&) = delete;
    StereoChain& operator= (const StereoChain&) = delete;

    // The next stretch of n (at most chainPieceLength, and wrapping the
    // rings at most once) stereo outputs with their reduction amounts,
    // which must stay in place until its steps are taken. The steps of the
    // stretch before must all have been taken.
    void take (const float* reduction, const float* yL, const float* yR, int n) noexcept;
    // Takes whatever steps remain.
    void finish() noexcept
    {
        State s = state;
        while (s.pending())
            s.step();
        state = s;
    }

    State state;

private:
    OutputMeters& owner;
    alignas (16) float squaresL[chainPieceLength], squaresR[chainPieceLength], peaks[chainPieceLength];
};
