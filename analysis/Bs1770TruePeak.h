#pragma once

#include <cstddef>
#include <vector>

// The BS.1770-4 true peak of whole signals, per channel, as the loudness
// tools and delivery checks that use libebur128 read it, computed to the
// same bits in a fraction of its time.
//
// libebur128 upsamples by 4 below 96 kHz and by 2 below 192 kHz (above,
// the true peak is the sample peak) through a 49-tap Hann-windowed sinc
// split into polyphase rows, sums each row's products in double precision
// in the order of its taps, rounds each point to float and keeps the
// largest magnitude. That is done here too, with the same taps worked out
// by the same expressions and every sum in the same order; only the points
// of eight consecutive samples are summed side by side in vector lanes
// rather than one after the other, which changes no rounding. Its
// interpolator starts from silence and stops at the last sample (the
// ringing after it is not measured), and so does this one.
//
// The reading is libebur128's figure: the larger of the sample peak and the
// largest interpolated point.
class Bs1770TruePeak
{
public:
    Bs1770TruePeak (int numChannels, double sampleRate);

    // Any number of samples per call; channels[c] for c < the channel count.
    // No figure depends on how the samples are split between calls.
    void add (const float* const* channels, int numSamples);

    // Linear magnitude: the larger of the sample peak and the largest
    // interpolated point (0 before any sample).
    double getPeak (int channel) const noexcept { return peaks[(size_t) channel]; }

    // Back to silence, the peaks to 0.
    void reset();

    // 4, 2 or 1 (none), as libebur128 chooses for the rate.
    int getFactor() const noexcept { return factor; }

    // Samples summed side by side.
    static constexpr int groupWidth = 8;

private:
    static constexpr int chunk = 1024;
    // Samples whose points are skipped or worked out together.
    static constexpr int skipSpan = 32;

    void processChunk (int channel, const float* input, int n);

    int numChannels;
    int factor = 1;
    // libebur128's taps of one phase in its order and, for each, how many
    // samples back it reaches.
    struct Phase
    {
        std::vector<double> coefficients;
        std::vector<int> delays;
    };
    // Up to three phases whose taps reach back over the same samples,
    // summed side by side: coefficients[t * phases + p] is phase p's tap t.
    // The phase of the lone centre tap of 1 is left out: it gives the
    // samples themselves.
    struct PhaseSet
    {
        std::vector<double> coefficients;
        std::vector<int> delays;
        int phases = 0;
    };
    std::vector<PhaseSet> sets;
    int history = 0;   // the longest reach back
    // No point can exceed this times the largest magnitude among the
    // samples its taps reach (the largest sum of a phase's tap magnitudes,
    // with room for the rounding of the sums).
    double gainBound = 0.0;
    // Per channel: the last `history` samples in double, then the chunk.
    std::vector<std::vector<double>> work;
    std::vector<double> peaks;
    std::vector<double> groupMaxima;   // of the chunk being worked on
};
