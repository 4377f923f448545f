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
typedef double DoublePair __attribute__ ((vector_size (2 * sizeof (double))));
typedef float FloatQuad __attribute__ ((vector_size (4 * sizeof (float))));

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

void OutputMeters::addStereoRun (const float* reduction, const float* yL, const float* yR, int n) noexcept
{
    // Per stretch up to the next wrap of the rings, in pieces that fit on
    // the stack: the squares first (independent of each other, so they go
    // four at a time), then the chains of running sums, one lane per channel.
    constexpr int pieceLength = 128;
    alignas (16) float squaresL[pieceLength], squaresR[pieceLength], peaks[pieceLength];

    DoublePair sum { left.sum, right.sum };
    DoublePair sinceWrap { left.sumSinceWrap, right.sumSinceWrap };
    // The third lane never decays: it keeps the deepest reduction.
    FloatQuad held { grHold, peak, blockReduction, 0.0f };
    const FloatQuad decays { holdDecay, peakDecay, 1.0f, 1.0f };
    float* const ringL = left.squares.get();
    float* const ringR = right.squares.get();
    int pos = squaresPos;

    for (int start = 0; start < n;)
    {
        const int m = std::min ({ pieceLength, n - start, ringLength - pos });

        for (int i = 0; i < m; ++i)
        {
            // NaN and infinity enter as the largest float (see Pass::push).
            const float l = yL[start + i], r = yR[start + i];
            squaresL[i] = std::min (FLT_MAX, l * l);
            squaresR[i] = std::min (FLT_MAX, r * r);
            const float aL = std::abs (l), aR = std::abs (r);
            peaks[i] = aR > aL ? aR : aL;
        }

        for (int i = 0; i < m; ++i)
        {
            const DoublePair s { (double) squaresL[i], (double) squaresR[i] };
            const DoublePair old { (double) ringL[pos + i], (double) ringR[pos + i] };
            ringL[pos + i] = squaresL[i];
            ringR[pos + i] = squaresR[i];
            sum = (s - old) + sum;
            sinceWrap = sinceWrap + s;

            // The hold and the peak: jump up to a larger value, else decay.
            const FloatQuad in { reduction[start + i], peaks[i], reduction[start + i], 0.0f };
            const FloatQuad decayed = held * decays;
            held = in > held ? in : decayed;
        }

        left.zeroRun = zeroRunAfter (left.zeroRun, squaresL, m);
        right.zeroRun = zeroRunAfter (right.zeroRun, squaresR, m);
        left.pushesSinceWrap += m;
        right.pushesSinceWrap += m;
        left.sum = sum[0];
        right.sum = sum[1];
        left.sumSinceWrap = sinceWrap[0];
        right.sumSinceWrap = sinceWrap[1];

        pos += m;
        start += m;
        if (pos >= ringLength)
        {
            pos = 0;
            for (auto* ring : { &left, &right })
            {
                if (ring->pushesSinceWrap == ringLength)
                    ring->sum = ring->sumSinceWrap;
                ring->sumSinceWrap = 0.0;
                ring->pushesSinceWrap = 0;
                ring->zeroRun = std::min (ring->zeroRun, ringLength);
            }
            sum = DoublePair { left.sum, right.sum };
            sinceWrap = DoublePair { 0.0, 0.0 };
        }
    }

    squaresPos = pos;
    grHold = held[0];
    peak = held[1];
    blockReduction = held[2];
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
