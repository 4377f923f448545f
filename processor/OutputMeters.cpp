#include "processor/OutputMeters.h"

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
