#include "analysis/Bs1770TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// libebur128's interpolator: 49 taps, and the magnitude under which a tap
// counts as zero and is left out of its row.
constexpr unsigned int interpolatorTaps = 49;
constexpr double almostZero = 0.000001;

typedef double Sums __attribute__ ((vector_size (8 * sizeof (double))));
typedef float Points __attribute__ ((vector_size (8 * sizeof (float))));
static_assert (sizeof (Sums) == Bs1770TruePeak::groupWidth * sizeof (double));

// On x86-64 GCC builds the loop below for AVX-512, AVX2 and the baseline,
// and the loader picks one; the sanitizers do not take to that. The lanes
// never mix, so every instruction set gives the same bits.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
 #define VELTRANE_TRUE_PEAK_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#else
 #define VELTRANE_TRUE_PEAK_CLONES
#endif

// The largest magnitude, as float, of one phase's points for `groups`
// runs of eight samples from x on (x[-d] is the sample d before).
VELTRANE_TRUE_PEAK_CLONES
float phasePeak (const double* x, int groups, const double* coefficients, const int* delays, int count, float peak) noexcept
{
    Points m {};
    m = m + peak;
    for (int g = 0; g < groups; ++g)
    {
        const double* at = x + 8 * g;
        Sums acc {};
        for (int t = 0; t < count; ++t)
        {
            Sums v;
            std::memcpy (&v, at - delays[t], sizeof v);
            acc = acc + v * coefficients[t];
        }
        Points p = __builtin_convertvector (acc, Points);
        p = p < 0.0f ? -p : p;
        m = p > m ? p : m;
    }
    float result = peak;
    for (int lane = 0; lane < 8; ++lane)
        result = m[lane] > result ? m[lane] : result;
    return result;
}
} // namespace

Bs1770TruePeak::Bs1770TruePeak (int channels, double sampleRate)
    : numChannels (std::max (0, channels))
{
    // libebur128 takes the rate as a whole number.
    const long rate = std::lround (sampleRate);
    factor = rate < 96000 ? 4 : rate < 192000 ? 2 : 1;
    if (factor > 1)
    {
        // The taps, the way libebur128 works them out (its expressions and
        // types), dealt into one row per phase.
        std::vector<Phase> rows ((size_t) factor);
        const unsigned int f = (unsigned int) factor;
        for (unsigned int j = 0; j < interpolatorTaps; j++)
        {
            double m = (double) j - (double) (interpolatorTaps - 1) / 2.0;
            double c = 1.0;
            if (std::fabs (m) > almostZero)
                c = std::sin (m * M_PI / f) / (m * M_PI / f);
            c *= 0.5 * (1 - std::cos (2 * M_PI * j / (interpolatorTaps - 1)));
            if (std::fabs (c) > almostZero)
            {
                rows[j % f].coefficients.push_back (c);
                rows[j % f].delays.push_back ((int) (j / f));
            }
        }
        for (auto& row : rows)
        {
            // A row of the lone centre tap gives the samples themselves,
            // which the sample peak covers.
            if (row.coefficients.size() == 1 && row.coefficients[0] == 1.0)
                continue;
            for (int d : row.delays)
                history = std::max (history, d);
            phases.push_back (std::move (row));
        }
    }
    work.assign ((size_t) numChannels, std::vector<double> ((size_t) (history + chunk + groupWidth), 0.0));
    peaks.assign ((size_t) numChannels, 0.0);
}

void Bs1770TruePeak::reset()
{
    for (auto& w : work)
        std::fill (w.begin(), w.end(), 0.0);
    std::fill (peaks.begin(), peaks.end(), 0.0);
}

void Bs1770TruePeak::add (const float* const* channels, int numSamples)
{
    for (int c = 0; c < numChannels; ++c)
        for (int start = 0; start < numSamples; start += chunk)
            processChunk (c, channels[c] + start, std::min (chunk, numSamples - start));
}

void Bs1770TruePeak::processChunk (int channel, const float* input, int n)
{
    // The sample peak, as libebur128 takes it: "a > m ? a : m" in double,
    // so that a NaN never becomes the peak.
    double peak = peaks[(size_t) channel];
    for (int i = 0; i < n; ++i)
    {
        const double a = std::fabs ((double) input[i]);
        peak = a > peak ? a : peak;
    }
    if (phases.empty())
    {
        peaks[(size_t) channel] = peak;
        return;
    }

    // work: [history][n samples][room for the last group to read past them]
    double* const w = work[(size_t) channel].data();
    double* const x = w + history;
    for (int i = 0; i < n; ++i)
        x[i] = (double) input[i];

    const int groups = n / groupWidth;
    float points = (float) 0.0;
    for (const auto& phase : phases)
    {
        const int count = (int) phase.coefficients.size();
        points = phasePeak (x, groups, phase.coefficients.data(), phase.delays.data(), count, points);
        // The samples past the last whole group, one at a time: the same
        // sums in the same order.
        for (int i = groups * groupWidth; i < n; ++i)
        {
            double acc = 0.0;
            for (int t = 0; t < count; ++t)
                acc += x[i - phase.delays[(size_t) t]] * phase.coefficients[(size_t) t];
            const float p = std::fabs ((float) acc);
            points = p > points ? p : points;
        }
    }
    peak = (double) points > peak ? (double) points : peak;
    peaks[(size_t) channel] = peak;

    std::memmove (w, w + n, (size_t) history * sizeof (double));
}
