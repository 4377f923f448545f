#pragma once

#include <cstddef>
#include <vector>

// A steep linear-phase low-pass for the audio of true-peak mode.
//
// No detector that answers within a few milliseconds can follow content in
// the last few percent below half the sample rate: a tone at 0.499 fs beats
// against the sampling so slowly that its samples may stay near zero for
// hundreds of samples while the waveform between them swings at full
// amplitude. Clipped mixes, naive synthesis and hard edits put real energy
// there. So in true-peak mode the audio itself loses that band (it lies above
// 20 kHz at 44.1 kHz and up), and the detector then only has to be exact over
// what is left.
//
// A Kaiser-windowed sinc with 2K + 1 taps, normalised to a gain of exactly 1
// at DC; the output is the input K samples late. Eight outputs are worked on
// side by side, each adding its taps in a fixed order, so the result is the
// same on every instruction set. A sample that is not finite is taken as 0
// by the filter and passed through unfiltered at its own place, so it spoils
// one output sample, as it would without the filter, rather than 2K + 1.
class TruePeakLowPass
{
public:
    // halfLength K; cutoff as a fraction of the sample rate (the -6 dB
    // point); beta: the Kaiser window's shape. Allocates everything it will
    // ever use.
    TruePeakLowPass (int halfLength, double cutoff, double beta);

    void reset() noexcept;

    int getLatency() const noexcept { return halfLength; }

    // output[i] = the filtered input K samples before input[i]. Any n;
    // input and output may be the same array.
    void process (const float* input, float* output, int n) noexcept;

    // The taps, centre first (for the tests).
    const std::vector<float>& getTaps() const noexcept { return taps; }

private:
    void processChunk (const float* input, float* output, int n) noexcept;

    static constexpr int chunk = 128;
    static constexpr int groupWidth = 8;

    int halfLength;
    // taps[0] the centre, taps[j] the pair j samples either side of it.
    std::vector<float> taps;
    // The last 2K inputs (non-finite ones as 0), then the chunk being worked
    // on, then room for the last group of eight to read past it.
    std::vector<float> work;
    // The same stretch as it came in, for passing non-finite samples on.
    std::vector<float> raw;
};
