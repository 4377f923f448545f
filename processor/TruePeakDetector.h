#pragma once

#include <cstddef>
#include <vector>

// The largest magnitude of the reconstructed (band-limited) waveform around
// each sample of one channel: what a converter or a lossy decoder will play,
// rather than the samples alone.
//
// Three points between every two samples come from a 4x polyphase
// interpolator (Kaiser-windowed sinc, 2K taps per phase; how much of the
// band it passes depends on K and the window, which its users choose). On
// its own a 4x grid misses a peak that falls between its points by up to
// 0.55 dB near 0.45 fs, so every local maximum of the 4x magnitudes is
// refined by the vertex of the parabola through it and its two neighbours;
// that leaves errors of a few hundredths of a dB.
//
// The value given for sample s covers the stretch from just after sample
// s - 1 up to and including sample s: its three points between s - 1 and s
// and s itself (refined with the first point after it). Together the values
// of consecutive samples cover the whole waveform. Each value needs the K
// samples that follow it, so the values come K samples late.
//
// Work is done per block, eight intervals side by side in vector lanes; the
// arithmetic and its order per value are fixed, so the result depends
// neither on block sizes nor on the instruction set it runs on.
class TruePeakDetector
{
public:
    // Intervals interpolated side by side.
    static constexpr int groupWidth = 8;

    // halfLength K: taps either side of an interval (2K per phase); beta:
    // the Kaiser window's shape. Allocates everything it will ever use.
    explicit TruePeakDetector (int halfLength = 8, double beta = 5.0);

    // The history back to silence.
    void reset() noexcept;

    // Samples between an input and the value that covers it.
    int getLatency() const noexcept { return halfLength; }

    // For each input[i], peaks[i] = the value for the sample K inputs
    // earlier. A NaN never becomes a value (the larger of two is taken as
    // "a > m ? a : m"). Any n; input and peaks must not overlap.
    void process (const float* input, float* peaks, int n) noexcept;

    // Takes n inputs into the history without working out their values:
    // for a caller that knows none of them can matter (see gainBound); the
    // offline full-band meter skips stretches that cannot come near its figure.
    void skip (const float* input, int n) noexcept;

    // No value can exceed the largest magnitude among the inputs it is
    // worked out from times this factor (the largest absolute sum of a
    // phase's taps, with room for the parabola's lift).
    float gainBound() const noexcept { return bound; }

private:
    void processChunk (const float* input, float* peaks, int n) noexcept;

    static constexpr int chunk = 128;

    int halfLength;
    int taps;                   // 2K
    // Per pair of taps K - 1 - j and K + j either side of an interval
    // (j < K): phase 2's tap, and the sum and difference of phase 1's.
    std::vector<float> even, sum13, difference13;
    float bound = 1.0f;
    // The last 2K inputs, then the chunk being worked on (and room for the
    // last group of intervals to read past it).
    std::vector<float> work;
    // Interpolated magnitudes per phase, one interval more than the chunk
    // (the value of a sample needs the first point after it), rounded up to
    // whole groups.
    std::vector<float> points[3];
};
