/*
 * Low-pass filters audio through a symmetric Kaiser-windowed sinc, with K taps either side of a
 * centre tap. The constructor builds the taps and scales them to a DC gain of 1. process splits
 * the input into chunks of at most 128 samples. processChunk puts each chunk behind 2K samples of
 * history in two buffers, one with non-finite samples zeroed and one raw, filters eight outputs at
 * a time, then moves the last 2K inputs to the front for the next call.
 */
#include "processor/TruePeakLowPass.h"
#include "processor/KaiserWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

TruePeakLowPass::TruePeakLowPass (int k, double cutoff, double beta) : halfLength (std::max (1, k))
{
    std::vector<double> h ((size_t) halfLength + 1);
    const double i0Beta = besselI0 (beta);
    double sum = 0.0;
    for (int j = 0; j <= halfLength; ++j)
    {
        // r stays below 1 (at most K/(K+1)), so even the outermost tap keeps a nonzero window
        // weight.
        const double r = (double) j / (double) (halfLength + 1);
        const double window = besselI0 (beta * std::sqrt (1.0 - r * r)) / i0Beta;
        const double x = 2.0 * M_PI * cutoff * (double) j;
        h[(size_t) j] = (j == 0 ? 2.0 * cutoff : std::sin (x) / (M_PI * (double) j)) * window;
        // Each tap after the centre is applied on both sides, so it counts twice in the DC sum
        // that the taps are divided by.
        sum += j == 0 ? h[(size_t) j] : 2.0 * h[(size_t) j];
    }
    taps.resize (h.size());
    for (size_t j = 0; j < h.size(); ++j)
        taps[j] = (float) (h[j] / sum);

    work.assign ((size_t) (2 * halfLength + chunk + groupWidth), 0.0f);
    raw.assign (work.size(), 0.0f);
}

void TruePeakLowPass::reset() noexcept
{
    std::fill (work.begin(), work.end(), 0.0f);
    std::fill (raw.begin(), raw.end(), 0.0f);
}

void TruePeakLowPass::process (const float* input, float* output, int n) noexcept
{
    // For example, n = 300 is worked as chunks of 128, 128 and 44.
    for (int start = 0; start < n; start += chunk)
        processChunk (input + start, output + start, std::min (chunk, n - start));
}

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
 #define VELTRANE_LOWPASS_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define VELTRANE_LOWPASS_CLONES
#endif

typedef float LowPassLanes __attribute__ ((vector_size (32)));

// Groups of eight outputs: output j is centred on w[j + K] and adds the
// centre tap first, then the pairs from the nearest outwards.
VELTRANE_LOWPASS_CLONES
static void filterGroups (const float* w, const float* taps, int halfLength, int groups, float* out) noexcept
{
    for (int g = 0; g < groups; ++g)
    {
        const float* centre = w + 8 * g + halfLength;
        LowPassLanes c, acc;
        // memcpy loads eight floats into the vector with no alignment requirement on w.
        std::memcpy (&c, centre, sizeof c);
        acc = taps[0] * c;
        for (int j = 1; j <= halfLength; ++j)
        {
            LowPassLanes before, after;
            std::memcpy (&before, centre - j, sizeof before);
            std::memcpy (&after, centre + j, sizeof after);
            // The taps are symmetric, so the two samples are added before the single multiply.
            acc = acc + taps[j] * (before + after);
        }
        std::memcpy (out + 8 * g, &acc, sizeof acc);
    }
}

void TruePeakLowPass::processChunk (const float* input, float* output, int n) noexcept
{
    // work: [2K of history][n new inputs][room]; output i is centred on
    // work[i + K], the input K samples before input[i].
    const int history = 2 * halfLength;
    float* const w = work.data();
    float* const r = raw.data();
    for (int i = 0; i < n; ++i)
    {
        const float x = input[i];
        r[history + i] = x;
        // Both buffers are filled before any output is written, so input and output may be the
        // same array.
        w[history + i] = std::isfinite (x) ? x : 0.0f;
    }

    float filtered[chunk + groupWidth];
    // The group count rounds up: n = 44 gives 6 groups and 48 filtered values, and the last 4 are
    // never read.
    filterGroups (w, taps.data(), halfLength, (n + groupWidth - 1) / groupWidth, filtered);
    for (int i = 0; i < n; ++i)
    {
        const float centre = r[i + halfLength];
        // The raw sample at the output's centre decides: if it is not finite, it is passed on in
        // place of the filtered value.
        output[i] = std::isfinite (centre) ? filtered[i] : centre;
    }

    std::copy (w + n, w + n + history, w);
    std::copy (r + n, r + n + history, r);
}
