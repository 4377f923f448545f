#pragma once

// Hard material for true-peak checks (measure it with the yardsticks in
// IdealTruePeak.h).

#include <algorithm>
#include <cmath>
#include <vector>

namespace reference
{
inline double toDb (double linear) { return 20.0 * std::log10 (linear); }

// Hard material for true-peak checks, at a given rate (each a fraction of a
// second long, so the reference stays quick).
struct Signal
{
    const char* name;
    std::vector<float> samples;
};

inline std::vector<Signal> hardSignals (double rate, int length)
{
    std::vector<Signal> signals;
    unsigned seed = 12345;
    auto noise = [&]
    {
        seed = seed * 1664525u + 1013904223u;
        return (float) ((double) (seed >> 8) / 8388608.0 - 1.0);
    };

    // A dense mix driven hard into a clipper: the clipped corners carry
    // inter-sample overs.
    std::vector<float> clipped ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        double v = 0.5 * std::sin (2 * M_PI * 55.0 * t) + 0.3 * std::sin (2 * M_PI * 220.0 * t + 0.3)
                 + 0.2 * std::sin (2 * M_PI * 1760.0 * t) + 0.15 * std::sin (2 * M_PI * 7040.0 * t + 1.0)
                 + 0.1 * noise();
        clipped[(size_t) i] = (float) std::clamp (4.0 * v, -1.0, 1.0);
    }
    signals.push_back ({ "hard-clipped mix", clipped });

    // Naive square waves whose edges fall between samples differently each
    // period.
    for (double f : { 997.0, 3001.0 })
    {
        std::vector<float> square ((size_t) length);
        for (int i = 0; i < length; ++i)
            square[(size_t) i] = std::fmod (i * f / rate, 1.0) < 0.5 ? 0.9f : -0.9f;
        signals.push_back ({ "square wave", square });
    }

    // Bright decaying transients: partials up to 0.45 fs, in phase at the
    // start, each dying away.
    std::vector<float> bright ((size_t) length, 0.0f);
    for (int burst = 0; burst < 4; ++burst)
    {
        const int start = burst * length / 4;
        for (int i = start; i < length; ++i)
        {
            const double t = (i - start) / rate;
            double v = 0.0;
            for (double fraction : { 0.31, 0.37, 0.41, 0.45 })
                v += 0.22 * std::sin (2 * M_PI * fraction * rate * t + 0.7 * burst) * std::exp (-t * 400.0);
            bright[(size_t) i] += (float) v;
        }
    }
    signals.push_back ({ "bright transients", bright });
    return signals;
}

// Material whose true peaks the detector reads closely at any rate, all of
// it in proportion to the rate: partials up to 0.45 of it dying away fast,
// a square wave built from its harmonics below 0.42 of it, lone clicks.
inline std::vector<Signal> materialInProportion (int rate)
{
    std::vector<Signal> signals;
    signals.push_back (hardSignals (rate, rate / 2)[3]);
    std::vector<float> square ((size_t) rate / 2), clicks ((size_t) rate / 2, 0.0f);
    const double f0 = rate / 37.3;
    for (size_t k = 0; k < square.size(); ++k)
    {
        double v = 0.0;
        for (int h = 1; h * f0 < 0.42 * rate; h += 2)
            v += std::sin (2.0 * M_PI * h * f0 * (double) k / rate) / h;
        square[k] = (float) (0.8 * v);
    }
    for (size_t k = 100; k < clicks.size(); k += 97)
        clicks[k] = (k / 97) % 2 == 1 ? 1.0f : -0.7f;
    signals.push_back ({ "band-limited square", square });
    signals.push_back ({ "clicks", clicks });
    return signals;
}
} // namespace reference

