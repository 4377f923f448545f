#include "processor/OutputMeters.h"

#include <algorithm>
#include <cmath>

OutputMeters::OutputMeters()
{
    prepare (44100, 1.0f / 44100.0f);
}

void OutputMeters::prepare (int sampleRate, float inverseSampleRate)
{
    ringLength = std::max (1, sampleRate);
    inverseRate = inverseSampleRate;
    holdDecay = 1.0f - 2.0f * inverseSampleRate;
    peakDecay = 1.0f - inverseSampleRate;

    for (auto* ring : { &left, &right })
    {
        ring->squares.calloc ((size_t) ringLength);
        ring->sum = ring->sumSinceWrap = 0.0;
        ring->pushesSinceWrap = 0;
        ring->zeroRun = ringLength;   // all zero
    }
    squaresPos = 0;
    grHold = 0.0f;
    liveSumLeft.store (0.0f, std::memory_order_relaxed);
    liveSumRight.store (0.0f, std::memory_order_relaxed);
}

void OutputMeters::beginBlock (bool singleChannel) noexcept
{
    peak = peakValue.load (std::memory_order_relaxed);
    lastBlockSingle = singleChannel;
}

void OutputMeters::endBlock (int numSamples, float compressorGain) noexcept
{
    // A meter stuck at NaN or infinity (from the audio or a host write) would
    // never move again: start it afresh.
    if (! std::isfinite (peak))
        peak = 0.0f;
    if (! std::isfinite (grHold))
        grHold = 0.0f;
    peakValue.store (peak, std::memory_order_relaxed);

    // The gain meter climbs back with a one-second time constant and drops at
    // once to the combined gain of limiter and pre-stage.
    double gr = grValue.load (std::memory_order_relaxed);
    if (! std::isfinite (gr))
        gr = 1.0;
    float grNew = (float) (1.0 - (1.0 - gr) * std::pow (1.0 - (double) inverseRate, (double) numSamples));
    const float candidate = (1.0f - grHold) * compressorGain;
    if (grNew > candidate)
        grNew = candidate;
    grValue.store (grNew, std::memory_order_relaxed);

    const float sumL = left.value (ringLength);
    // One channel: the right read-out shows the left one.
    const float sumR = lastBlockSingle ? sumL : right.value (ringLength);
    liveSumLeft.store (sumL, std::memory_order_relaxed);
    liveSumRight.store (sumR, std::memory_order_relaxed);

    float rms = rmsValue.load (std::memory_order_relaxed);
    if (! std::isfinite (rms))
        rms = 0.0f;
    const auto r = (float) std::sqrt ((double) std::max (sumL, sumR));
    if (r > rms)
        rms = (float) ((double) rms + (double) (r - rms) * 0.1);
    else
        rms = rms * (1.0f - inverseRate);
    rmsValue.store (rms, std::memory_order_relaxed);

    rmsLeft.store (sumL, std::memory_order_relaxed);
    rmsRight.store (sumR, std::memory_order_relaxed);
}

namespace
{
// Zero squares at the end of a stretch: the run so far grows by the whole
// stretch if it holds no other square, else restarts after its last one.
int zeroRunAfter (int run, const float* squares, int n) noexcept
{
    for (int i = n - 1; i >= 0; --i)
        if (squares[i] != 0.0f)
            return n - 1 - i;
    return run + n;
}
} // namespace

OutputMeters::StereoChain::StereoChain (OutputMeters& m) noexcept
    : owner (m)
{
    state.sum = DoublePair { owner.left.sum, owner.right.sum };
    state.sinceWrap = DoublePair { owner.left.sumSinceWrap, owner.right.sumSinceWrap };
    state.held = FloatQuad { owner.grHold, owner.peak, owner.blockReduction, 0.0f };
    state.decays = FloatQuad { owner.holdDecay, owner.peakDecay, 1.0f, 1.0f };
    state.ringL = owner.left.squares.get();
    state.ringR = owner.right.squares.get();
    state.squaresL = squaresL;
    state.squaresR = squaresR;
    state.peaks = peaks;
    state.reduction = nullptr;
    state.pos = owner.squaresPos;
    state.k = state.n = 0;
    state.wrapAt = -1;
    state.refreshLeft = state.refreshRight = false;
}

OutputMeters::StereoChain::~StereoChain()
{
    finish();
    owner.left.sum = state.sum[0];
    owner.right.sum = state.sum[1];
    owner.left.sumSinceWrap = state.sinceWrap[0];
    owner.right.sumSinceWrap = state.sinceWrap[1];
    owner.squaresPos = state.pos;
    owner.grHold = state.held[0];
    owner.peak = state.held[1];
    owner.blockReduction = state.held[2];
}

void OutputMeters::StereoChain::take (const float* reduction, const float* yL, const float* yR, int n) noexcept
{
    // The squares first: independent of each other, so they go four at a
    // time; the chains of running sums follow in the steps.
    for (int i = 0; i < n; ++i)
    {
        // NaN and infinity enter as the largest float (see Pass::push).
        const float l = yL[i], r = yR[i];
        squaresL[i] = std::min (FLT_MAX, l * l);
        squaresR[i] = std::min (FLT_MAX, r * r);
        const float aL = std::abs (l), aR = std::abs (r);
        peaks[i] = aR > aL ? aR : aL;
    }

    // The counts of the rings, up to the wrap (if the stretch reaches it)
    // and from there on.
    const int length = owner.ringLength;
    const int beforeWrap = std::min (n, length - state.pos);
    for (auto [ring, squares] : { std::pair { &owner.left, squaresL }, std::pair { &owner.right, squaresR } })
    {
        ring->zeroRun = zeroRunAfter (ring->zeroRun, squares, beforeWrap);
        ring->pushesSinceWrap += beforeWrap;
    }
    state.wrapAt = -1;
    if (state.pos + beforeWrap >= length)
    {
        state.wrapAt = beforeWrap;
        state.refreshLeft = owner.left.pushesSinceWrap == length;
        state.refreshRight = owner.right.pushesSinceWrap == length;
        for (auto [ring, squares] : { std::pair { &owner.left, squaresL }, std::pair { &owner.right, squaresR } })
        {
            ring->pushesSinceWrap = n - beforeWrap;
            ring->zeroRun = zeroRunAfter (std::min (ring->zeroRun, length), squares + beforeWrap, n - beforeWrap);
        }
    }
    state.reduction = reduction;
    state.k = 0;
    state.n = n;
}

void OutputMeters::addStereoRun (const float* reduction, const float* yL, const float* yR, int n) noexcept
{
    // Per stretch up to the next wrap of the rings, in pieces that fit on
    // the stack, each step's state in registers.
    StereoChain chain (*this);

    for (int start = 0; start < n;)
    {
        const int m = std::min ({ chainPieceLength, n - start, ringLength - chain.state.pos });
        chain.take (reduction + start, yL + start, yR + start, m);
        chain.finish();
        start += m;
    }
}

juce::String OutputMeters::rmsText (bool isLeft, float sumOfSquares, float inverseSampleRate)
{
    const juce::String prefix (isLeft ? "RMS L: " : "RMS R: ");
    if (sumOfSquares > 0.0f)
    {
        const float level = 20.0f * std::log10 (std::sqrt (sumOfSquares * inverseSampleRate));
        return prefix + juce::String (level, 1) + " dB";
    }
    return prefix + juce::String::fromUTF8 ("-\xe2\x88\x9e dB");
}
