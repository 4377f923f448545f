#pragma once

// Two independent yardsticks for true-peak checks, neither shaped like the
// limiter's interpolators:
//  - idealTruePeak: the band-limited reconstruction of the samples (silence
//    before and after), computed by FFT interpolation at 16 points per
//    sample over long overlapping segments, each local maximum refined by a
//    parabola (good to a few ten-thousandths of a dB even at half the rate).
//    Every segment keeps 16384 samples of context either side of the
//    stretch it reports, faded in and out, so the reconstruction is that of
//    a sinc far longer than any filter under test, and it sees the band
//    right up to half the sample rate.
//  - bs1770TruePeak: the BS.1770-4 true-peak meter as libebur128 implements
//    it, which is what loudness tools and delivery checks read.

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace reference
{
namespace detail
{
// In-place iterative radix-2 FFT, double precision (sign -1 forward,
// +1 inverse, unscaled).
inline void fft (std::vector<std::complex<double>>& a, int sign)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = sign * 2.0 * M_PI / (double) len;
        const size_t halfLen = len / 2;
        std::vector<std::complex<double>> twiddle (halfLen);
        for (size_t k = 0; k < halfLen; ++k)
            twiddle[k] = std::polar (1.0, angle * (double) k);
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < halfLen; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + halfLen] * twiddle[k];
                a[i + k] = u + v;
                a[i + k + halfLen] = u - v;
            }
    }
}
} // namespace detail

// Every local maximum of the band-limited reconstruction's magnitude of n
// samples: found(position in samples, linear value).
template <typename Found>
void idealTruePeaks (const float* samples, long n, Found&& found)
{
    constexpr long core = 32768, context = 16384, segment = core + 2 * context; // a power of two
    constexpr int upsampling = 16;
    constexpr long fine = segment * upsampling;

    // Reported stretches cover the signal and 64 samples of silence after
    // it, where a cut-off signal still rings.
    const long reported = n + 64;
    std::vector<std::complex<double>> spectrum ((size_t) segment), upsampled ((size_t) fine);
    for (long start = 0; start < reported; start += core)
    {
        for (long i = 0; i < segment; ++i)
        {
            const long s = start - context + i;
            // The context fades in and out (Hann), so that cutting the
            // segment out rings far less into the stretch reported: the
            // same as a sinc with a flat top over the stretch and smooth
            // tails 16384 samples long.
            double taper = 1.0;
            if (i < context)
                taper = 0.5 - 0.5 * std::cos (M_PI * (double) i / (double) context);
            else if (i >= context + core)
                taper = 0.5 - 0.5 * std::cos (M_PI * (double) (segment - i) / (double) context);
            spectrum[(size_t) i] = (s >= 0 && s < n) ? taper * (double) samples[s] : 0.0;
        }
        detail::fft (spectrum, -1);

        // The spectrum placed in a 16 times longer one: positive
        // frequencies at the start, negative at the end, the bin at half
        // the rate split between the two.
        std::fill (upsampled.begin(), upsampled.end(), std::complex<double> {});
        const long half = segment / 2;
        for (long k = 0; k < half; ++k)
            upsampled[(size_t) k] = spectrum[(size_t) k];
        for (long k = 1; k < half; ++k)
            upsampled[(size_t) (fine - k)] = spectrum[(size_t) (segment - k)];
        upsampled[(size_t) half] = 0.5 * spectrum[(size_t) half];
        upsampled[(size_t) (fine - half)] = 0.5 * spectrum[(size_t) half];
        detail::fft (upsampled, +1);

        const double scale = 1.0 / (double) segment;
        const long first = context * upsampling;
        const long last = std::min (context + core, context + reported - start) * upsampling;
        for (long j = first; j < last; ++j)
        {
            const double y0 = std::abs (upsampled[(size_t) (j - 1)].real()) * scale;
            const double y1 = std::abs (upsampled[(size_t) j].real()) * scale;
            const double y2 = std::abs (upsampled[(size_t) (j + 1)].real()) * scale;
            if (y1 < y0 || y1 < y2)
                continue;
            // Vertex of the parabola through the three points.
            const double curvature = y0 - 2.0 * y1 + y2;
            double top = y1;
            if (curvature < 0.0)
                top = y1 - 0.125 * (y2 - y0) * (y2 - y0) / curvature;
            found ((double) (start - context) + (double) j / upsampling, top);
        }
    }
}

// Largest magnitude of the band-limited reconstruction of n samples, linear.
inline double idealTruePeak (const float* samples, long n)
{
    double peak = 0.0;
    idealTruePeaks (samples, n, [&peak] (double, double top) { peak = std::max (peak, top); });
    return peak;
}

// Per sample i, the largest magnitude of the reconstruction within half a
// sample of it (n + 64 values: a cut-off signal rings on after its end).
inline std::vector<double> idealTruePeaksPerSample (const std::vector<float>& x)
{
    std::vector<double> peaks (x.size() + 64, 0.0);
    idealTruePeaks (x.data(), (long) x.size(), [&peaks] (double at, double top)
    {
        const auto i = (long) std::floor (at + 0.5);
        if (i >= 0 && i < (long) peaks.size())
            peaks[(size_t) i] = std::max (peaks[(size_t) i], top);
    });
    return peaks;
}

inline double idealTruePeak (const std::vector<float>& x)
{
    return idealTruePeak (x.data(), (long) x.size());
}

// libebur128's true peak (EBUR128_MODE_TRUE_PEAK) of one or two channels
// of n frames, the largest over the channels, linear.
inline double bs1770TruePeak (const std::vector<const float*>& channels, long n, double sampleRate)
{
    const auto numChannels = (unsigned) channels.size();
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
        ebur128_init (numChannels, (unsigned long) sampleRate, EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* s) { ebur128_destroy (&s); });
    if (state == nullptr)
        return NAN;
    constexpr long chunk = 4096;
    std::vector<float> interleaved ((size_t) (chunk * numChannels));
    for (long start = 0; start < n; start += chunk)
    {
        const long count = std::min (chunk, n - start);
        for (long i = 0; i < count; ++i)
            for (unsigned c = 0; c < numChannels; ++c)
                interleaved[(size_t) (i * numChannels + c)] = channels[c][start + i];
        if (ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) count) != EBUR128_SUCCESS)
            return NAN;
    }
    double peak = 0.0;
    for (unsigned c = 0; c < numChannels; ++c)
    {
        double p = 0.0;
        if (ebur128_true_peak (state.get(), c, &p) != EBUR128_SUCCESS)
            return NAN;
        peak = std::max (peak, p);
    }
    return peak;
}

inline double bs1770TruePeak (const std::vector<float>& mono, double sampleRate)
{
    return bs1770TruePeak ({ mono.data() }, (long) mono.size(), sampleRate);
}
} // namespace reference

namespace reference
{
// Material whose overs come from the whole band, up to half the rate: what
// digital clipping, synthesis without band-limiting and abrupt edits make.
struct FullBandSignal
{
    const char* name;
    std::vector<float> samples;
};

inline std::vector<FullBandSignal> fullBandSignals (double rate, int length)
{
    std::vector<FullBandSignal> signals;
    unsigned seed = 987654321u;
    auto noise = [&]
    {
        seed = seed * 1664525u + 1013904223u;
        return (double) (seed >> 8) / 8388608.0 - 1.0;
    };
    auto make = [&] (const char* name, auto&& sampleAt)
    {
        std::vector<float> x ((size_t) length);
        for (int i = 0; i < length; ++i)
            x[(size_t) i] = (float) sampleAt (i);
        signals.push_back ({ name, std::move (x) });
    };

    // Drums, bass and chords summed, then clipped hard: the corners alias
    // all the way up to half the rate.
    make ("clipped drum/bass/chord mix", [&] (int i)
    {
        const double t = i / rate;
        const double beat = std::fmod (t, 0.25);
        const double kick = std::sin (2 * M_PI * (50.0 + 120.0 * std::exp (-beat * 40.0)) * beat) * std::exp (-beat * 12.0);
        const double hat = noise() * std::exp (-std::fmod (t + 0.125, 0.25) * 60.0);
        const double bass = 0.5 * std::sin (2 * M_PI * 55.0 * t);
        const double chord = 0.2 * (std::sin (2 * M_PI * 261.6 * t) + std::sin (2 * M_PI * 329.6 * t) + std::sin (2 * M_PI * 392.0 * t));
        return std::clamp (3.0 * (0.6 * kick + 0.3 * hat + bass + chord), -1.0, 1.0);
    });
    make ("clipped white noise", [&] (int) { return std::clamp (2.0 * noise(), -1.0, 1.0); });
    make ("naive square 1 kHz", [&] (int i) { return std::fmod (i * 1000.0 / rate, 1.0) < 0.5 ? 0.95 : -0.95; });
    make ("fs/4 at 45 degrees", [&] (int i) { return std::sin (M_PI / 2.0 * i + M_PI / 4.0); });
    make ("bright transients to 0.49 fs", [&] (int i)
    {
        const int period = std::max (1, length / 4);
        const double t = (i % period) / rate;
        double v = 0.0;
        for (double fraction : { 0.41, 0.45, 0.47, 0.49 })
            v += 0.25 * std::sin (2 * M_PI * fraction * rate * t + fraction * 10.0) * std::exp (-t * 300.0);
        return v;
    });
    make ("full-scale tone cut without a fade", [&] (int i)
    {
        return i < length / 2 ? std::sin (2 * M_PI * 0.37 * i + 0.4) : 0.0;
    });
    return signals;
}
} // namespace reference
