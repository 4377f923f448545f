#pragma once

#include <vector>

// The inter-sample peaks a BS.1770 true-peak meter reads, as loudness tools
// build it (libebur128 among them): the signal upsampled by a short
// Hann-windowed sinc of 49 taps at four times the rate below 96 kHz, at twice
// the rate below 192 kHz, not at all from there on. Such a filter passes
// part of the images above half the rate, so on material with much energy
// near the top of the band (clipped noise, for one) it reads higher than the
// waveform really goes: up to half a dB. True-peak mode holds the larger of
// this and the exact reconstruction, so that the meters delivery checks use
// agree with it too.
//
// The value given for sample s is the largest magnitude among the meter's
// points between s - 1 and s and s itself, the same stretch the exact
// detector's value covers, and it comes out `latency` samples late to line
// up with that detector's values. Eight values are worked on side by side,
// each adding its taps in a fixed order.
class Bs1770PeakDetector
{
public:
    // Taps per point between two samples: 2 x 24 / factor, so 12 at 4x and
    // 24 at 2x; the rows are sized for the longer.
    static constexpr int phaseTaps = 24;

    // latency: how late each value comes out; at least the filter's reach
    // (6 samples at 4x, 12 at 2x). Allocates everything it will ever use.
    explicit Bs1770PeakDetector (int latency);

    // Chooses the oversampling (4 below 96 kHz, 2 below 192 kHz, 1 from
    // there on, as the meter does) and clears the history.
    void setFactor (int factor) noexcept;

    void reset() noexcept;

    // For each input[i], peaks[i] = the value for the sample `latency`
    // inputs earlier. A NaN never becomes a value. Any n; input and peaks
    // must not overlap.
    void process (const float* input, float* peaks, int n) noexcept;

private:
    void processChunk (const float* input, float* peaks, int n) noexcept;

    static constexpr int chunk = 128;
    static constexpr int groupWidth = 8;
    static constexpr int taps = 49;

    int latency;
    int history;   // inputs kept from one chunk to the next
    int factor = 4;
    // phase[p][k]: the tap applied to the sample k after the first one a
    // point between samples reads (p = 0 .. factor - 2).
    float phase[3][phaseTaps] {};
    std::vector<float> work;
};
