#include "processor/Bs1770PeakDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

Bs1770PeakDetector::Bs1770PeakDetector (int latencySamples)
    : latency (std::max (12, latencySamples)), history (latency + 12)
{
    work.assign ((size_t) (history + chunk + groupWidth), 0.0f);
    setFactor (4);
}

void Bs1770PeakDetector::setFactor (int f) noexcept
{
    factor = f == 2 || f == 1 ? f : 4;
    // The meter's filter is c[j] = sinc ((j - 24) / factor) times a Hann
    // window, j = 0 .. 48, run over the signal with factor - 1 zeros after
    // every sample. Its point q / factor of the way from sample x[s - 1] to
    // x[s] weighs x[s - 1 + d] by c[24 + q - factor * d], for the d that
    // keep the index within the taps: -reach + 1 .. reach, reach = 24 / factor.
    for (auto& p : phase)
        std::fill (std::begin (p), std::end (p), 0.0f);
    if (factor == 1)
    {
        reset();
        return;
    }
    const int centre = (taps - 1) / 2; // 24
    for (int q = 1; q < factor; ++q)
    {
        const int reach = centre / factor;
        for (int k = 0; k < 2 * reach; ++k)
        {
            const int d = k - reach + 1;
            const int j = centre - (factor * d - q);
            double c = 0.0;
            if (j >= 0 && j < taps)
            {
                const double m = (double) (j - centre) / (double) factor;
                c = std::sin (M_PI * m) / (M_PI * m) * (0.5 * (1.0 - std::cos (2.0 * M_PI * j / (taps - 1))));
            }
            phase[q - 1][k] = (float) c;
        }
    }
    reset();
}

void Bs1770PeakDetector::reset() noexcept
{
    std::fill (work.begin(), work.end(), 0.0f);
}

void Bs1770PeakDetector::process (const float* input, float* peaks, int n) noexcept
{
    for (int start = 0; start < n; start += chunk)
        processChunk (input + start, peaks + start, std::min (chunk, n - start));
}

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
 #define VELTRANE_BS1770_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define VELTRANE_BS1770_CLONES
#endif

typedef float Bs1770Lanes __attribute__ ((vector_size (32)));

// Eight values at a time: for each sample s (first at `at`), the points
// between s - 1 and s read from the samples s - reach .. s + reach - 1, and
// s itself. The maximum is taken as "a > m ? a : m" from 0.
// phase: rows of Bs1770PeakDetector::phaseTaps taps.
VELTRANE_BS1770_CLONES
static void peakGroups (const float* at, const float (*phase)[Bs1770PeakDetector::phaseTaps], int points, int reach, int groups,
                        float* out) noexcept
{
    const Bs1770Lanes zero {};
    for (int g = 0; g < groups; ++g)
    {
        const float* s = at + 8 * g;
        Bs1770Lanes x;
        std::memcpy (&x, s, sizeof x);
        Bs1770Lanes m = zero;
        const Bs1770Lanes a = x < zero ? -x : x;
        m = a > m ? a : m;
        for (int p = 0; p < points; ++p)
        {
            // The point p + 1 after sample s - 1: its taps run over the
            // samples (s - 1) - reach + 1 .. (s - 1) + reach.
            Bs1770Lanes acc = zero;
            for (int k = 0; k < 2 * reach; ++k)
            {
                Bs1770Lanes v;
                std::memcpy (&v, s - reach + k, sizeof v);
                acc = acc + phase[p][k] * v;
            }
            const Bs1770Lanes b = acc < zero ? -acc : acc;
            m = b > m ? b : m;
        }
        std::memcpy (out + 8 * g, &m, sizeof m);
    }
}

void Bs1770PeakDetector::processChunk (const float* input, float* peaks, int n) noexcept
{
    // work: [history][n new inputs][room]. New input i sits at
    // work[history + i]; the value it brings is that of the sample `latency`
    // earlier, at work[history + i - latency], whose taps reach `reach`
    // samples either side (at most 12 <= history - latency).
    float* const w = work.data();
    std::copy_n (input, n, w + history);

    if (factor == 1)
    {
        for (int i = 0; i < n; ++i)
        {
            const float x = w[history + i - latency];
            const float a = x < 0.0f ? -x : x;
            peaks[i] = a > 0.0f ? a : 0.0f;
        }
    }
    else
    {
        const int reach = 24 / factor;
        float values[chunk + groupWidth];
        peakGroups (w + history - latency, phase, factor - 1, reach, (n + groupWidth - 1) / groupWidth, values);
        std::copy_n (values, n, peaks);
    }

    std::copy (w + n, w + n + history, w);
}
