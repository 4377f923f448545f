/*
 * Builds a repeatable stereo test signal one sample at a time in double buffers, then scales both
 * channels by their shared peak and writes them out as floats. Fixed seeds make every run
 * identical: each channel's noise bed has its own generator, while snare and hats draw on one
 * shared noise stream.
 */
#include "BenchSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// A small deterministic generator: xorshift, uniform in [-1, 1).
struct Noise
{
    uint64_t state;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Takes the top 53 bits of the state, scales them to [0, 2), then shifts the result down
        // by 1.
        return (double) (state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
};

// One-pole smoothing coefficient for a corner frequency.
double onePole (double hz, double rate)
{
    // At 48 kHz and 60 Hz this gives 1 - exp(-0.00785), about 0.0078.
    return 1.0 - std::exp (-2.0 * M_PI * hz / rate);
}
} // namespace

void makeBenchSignal (std::vector<float>& left, std::vector<float>& right, double rate, double seconds)
{
    // Negative or zero durations give zero samples, so both outputs come back empty.
    const size_t n = (size_t) std::max (0.0, seconds * rate);
    std::vector<double> l (n), r (n);
    Noise bedNoise[2] { { 0x9e3779b97f4a7c15ull }, { 0xd1b54a32d192ed03ull } };
    Noise hitNoise { 0x2545f4914f6cdd1dull };
    const double lowCut = onePole (60.0, rate), highCut = onePole (6000.0, rate), hatCut = onePole (7000.0, rate);
    double low[2] {}, high1[2] {}, high2[2] {}, hatLow = 0.0;
    const double beat = 0.5 * rate; // 120 bpm
    double kickPhase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        // Seconds since the current beat began. A beat is half a second, for example 24000 samples
        // at 48 kHz.
        const double inBeat = std::fmod ((double) i, beat) / rate;
        const double inHalf = std::fmod ((double) i + 0.5 * beat, beat) / rate;   // snare: off-beat
        const double inEighth = std::fmod ((double) i, 0.25 * beat) / rate;

        // Sweeps from 150 Hz at the beat's start toward 50 Hz, with a 30 ms time constant.
        const double kickHz = 50.0 + 100.0 * std::exp (-inBeat / 0.03);
        kickPhase += 2.0 * M_PI * kickHz / rate;
        // Exact equality matches only when i is a whole multiple of beat.
        if (inBeat == 0.0)
            kickPhase = 0.0;
        const double kick = 0.9 * std::sin (kickPhase) * std::exp (-inBeat / 0.15);

        const double hit = hitNoise.next();
        const double snare = (0.5 * hit + 0.3 * std::sin (2.0 * M_PI * 180.0 * inHalf)) * std::exp (-inHalf / 0.08);
        // Low-passes the shared hit noise at 7 kHz, so subtracting it below keeps only what lies
        // above.
        hatLow += hatCut * (hit - hatLow);
        const double hats = 0.25 * (hit - hatLow) * std::exp (-inEighth / 0.02);
        const double bass = 0.25 * std::sin (2.0 * M_PI * 55.0 * t);

        double bed[2];
        for (int c = 0; c < 2; ++c)
        {
            // Two low-passes at 6 kHz, less what a low-pass at 60 Hz keeps.
            const double x = bedNoise[c].next();
            high1[c] += highCut * (x - high1[c]);
            high2[c] += highCut * (high1[c] - high2[c]);
            low[c] += lowCut * (high2[c] - low[c]);
            bed[c] = 0.9 * (high2[c] - low[c]);
        }
        l[i] = bed[0] + bass + kick + 0.8 * snare + 0.6 * hats;
        r[i] = bed[1] + bass + kick + 0.6 * snare + 0.8 * hats;
    }
    double peak = 0.0;
    for (size_t i = 0; i < n; ++i)
        peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
    // A silent or empty signal gets scale 0, which avoids dividing by zero.
    const double scale = peak > 0.0 ? 1.0 / peak : 0.0;
    left.resize (n);
    right.resize (n);
    for (size_t i = 0; i < n; ++i)
    {
        left[i] = (float) (l[i] * scale);
        right[i] = (float) (r[i] * scale);
    }
}
