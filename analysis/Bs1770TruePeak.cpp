#include "analysis/Bs1770TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace
{
// libebur128's interpolator: 49 taps, and the magnitude under which a tap
// counts as zero and is left out of its row.
constexpr unsigned int interpolatorTaps = 49;
constexpr double almostZero = 0.000001;

// Four sums to a vector: two of them cover a group of eight samples, which
// AVX2 and AVX-512 keep in registers over all the taps.
typedef double Sums __attribute__ ((vector_size (4 * sizeof (double))));
typedef float Points __attribute__ ((vector_size (4 * sizeof (float))));
static_assert (2 * sizeof (Sums) == Bs1770TruePeak::groupWidth * sizeof (double));

// On x86-64 GCC builds the loop below for AVX-512, AVX2 and the baseline,
// and the loader picks one; the sanitizers do not take to that. The lanes
// never mix, so every instruction set gives the same bits.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
 #define VELTRANE_TRUE_PEAK_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#else
 #define VELTRANE_TRUE_PEAK_CLONES
#endif

// The largest magnitude, as float, of the points of P phases that reach
// back over the same samples, for `groups` runs of eight samples from x on
// (x[-d] is the sample d before): each sample loaded once serves every
// phase. coefficients[t * P + p] is phase p's tap t; each phase's sum adds
// its taps in order.
template <std::size_t P>
__attribute__ ((always_inline)) inline float phasesPeak (const double* x, int groups, const double* coefficients,
                                                        const int* delays, int count, float peak) noexcept
{
    Points m {};
    m = m + peak;
    for (int g = 0; g < groups; ++g)
    {
        const double* at = x + 8 * g;
        Sums low[P] {}, high[P] {};
        for (int t = 0; t < count; ++t)
        {
            Sums a, b;
            std::memcpy (&a, at - delays[t], sizeof a);
            std::memcpy (&b, at - delays[t] + 4, sizeof b);
            const double* c = coefficients + (std::size_t) t * P;
            for (std::size_t p = 0; p < P; ++p)
            {
                low[p] = low[p] + a * c[p];
                high[p] = high[p] + b * c[p];
            }
        }
        for (std::size_t p = 0; p < P; ++p)
        {
            Points u = __builtin_convertvector (low[p], Points), v = __builtin_convertvector (high[p], Points);
            u = u < 0.0f ? -u : u;
            v = v < 0.0f ? -v : v;
            m = u > m ? u : m;
            m = v > m ? v : m;
        }
    }
    float result = peak;
    for (int lane = 0; lane < 4; ++lane)
        result = m[lane] > result ? m[lane] : result;
    return result;
}

// The largest magnitude of each group of eight samples ("a > m ? a : m",
// so that a NaN is passed over, as the points' maximum passes it over).
VELTRANE_TRUE_PEAK_CLONES
void largestPerGroup (const double* x, int groups, double* out) noexcept
{
    for (int g = 0; g < groups; ++g)
    {
        Sums a, b;
        std::memcpy (&a, x + 8 * g, sizeof a);
        std::memcpy (&b, x + 8 * g + 4, sizeof b);
        a = a < 0.0 ? -a : a;
        b = b < 0.0 ? -b : b;
        Sums m = b > a ? b : a;
        m = m != m ? b : m;
        double result = 0.0;
        for (int lane = 0; lane < 4; ++lane)
            result = m[lane] > result ? m[lane] : result;
        out[g] = result;
    }
}

VELTRANE_TRUE_PEAK_CLONES
float interpolatedPeak (const double* x, int groups, const double* coefficients, const int* delays, int count,
                        int phases, float peak) noexcept
{
    switch (phases)
    {
        case 1:  return phasesPeak<1> (x, groups, coefficients, delays, count, peak);
        case 2:  return phasesPeak<2> (x, groups, coefficients, delays, count, peak);
        default: return phasesPeak<3> (x, groups, coefficients, delays, count, peak);
    }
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
        std::vector<Phase> interpolated;
        for (auto& row : rows)
        {
            // A row of the lone centre tap gives the samples themselves,
            // which the sample peak covers.
            if (row.coefficients.size() == 1 && row.coefficients[0] == 1.0)
                continue;
            for (int d : row.delays)
                history = std::max (history, d);
            interpolated.push_back (std::move (row));
        }
        // Rows that reach over the same samples (all of them, with
        // libebur128's taps) are summed side by side, up to three at once.
        for (auto& row : interpolated)
        {
            if (sets.empty() || sets.back().delays != row.delays || sets.back().phases == 3)
                sets.push_back ({ {}, row.delays, 0 });
            auto& set = sets.back();
            std::vector<double> merged;
            const int p = set.phases;
            for (size_t t = 0; t < row.delays.size(); ++t)
            {
                merged.insert (merged.end(), set.coefficients.begin() + (std::ptrdiff_t) (t * (size_t) p),
                               set.coefficients.begin() + (std::ptrdiff_t) ((t + 1) * (size_t) p));
                merged.push_back (row.coefficients[t]);
            }
            set.coefficients = std::move (merged);
            set.phases = p + 1;
        }
    }
    for (const auto& set : sets)
        for (int p = 0; p < set.phases; ++p)
        {
            double sum = 0.0;
            for (size_t t = 0; t < set.delays.size(); ++t)
                sum += std::fabs (set.coefficients[t * (size_t) set.phases + (size_t) p]);
            gainBound = std::max (gainBound, sum);
        }
    // A sum of a dozen products in double is off by far less than a
    // millionth, and rounding it to float by less than a ten-millionth.
    gainBound *= 1.0 + 1.0e-6;
    work.assign ((size_t) numChannels, std::vector<double> ((size_t) (history + chunk + groupWidth), 0.0));
    groupMaxima.assign ((size_t) (chunk / groupWidth), 0.0);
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
    if (sets.empty())
    {
        peaks[(size_t) channel] = peak;
        return;
    }

    // work: [history][n samples][room for the last group to read past them]
    double* const w = work[(size_t) channel].data();
    double* const x = w + history;
    for (int i = 0; i < n; ++i)
        x[i] = (double) input[i];

    // Stretches whose points cannot reach the peak read so far (the sample
    // peak of this chunk included) are passed over: a point never exceeds
    // the gain bound times the largest sample its taps reach, so what is
    // skipped could not have changed the reading, which stays libebur128's
    // to the bit. Between the crests of music most stretches are skipped.
    const int groups = n / groupWidth;
    float points = (float) 0.0;
    constexpr int spanGroups = skipSpan / groupWidth;
    const int historyGroups = (history + groupWidth - 1) / groupWidth;
    double* const groupMax = groupMaxima.data();
    largestPerGroup (x, groups, groupMax);
    double historyMax = 0.0;
    for (int i = -history; i < 0; ++i)
    {
        const double a = std::fabs (x[i]);
        historyMax = a > historyMax ? a : historyMax;
    }
    for (int first = 0; first < groups; first += spanGroups)
    {
        const int end = std::min (groups, first + spanGroups);
        // Whole groups before the stretch stand for the samples its first
        // points reach back to (a few more than those: the bound holds).
        double reach = first < historyGroups ? historyMax : 0.0;
        for (int g = std::max (0, first - historyGroups); g < end; ++g)
            reach = groupMax[g] > reach ? groupMax[g] : reach;
        const double known = (double) points > peak ? (double) points : peak;
        if (reach * gainBound < known)
            continue;
        for (const auto& set : sets)
            points = interpolatedPeak (x + first * groupWidth, end - first, set.coefficients.data(), set.delays.data(),
                                       (int) set.delays.size(), set.phases, points);
    }
    for (const auto& set : sets)
    {
        const int count = (int) set.delays.size();
        // The samples past the last whole group, one at a time: the same
        // sums in the same order.
        for (int p = 0; p < set.phases; ++p)
            for (int i = groups * groupWidth; i < n; ++i)
            {
                double acc = 0.0;
                for (int t = 0; t < count; ++t)
                    acc += x[i - set.delays[(size_t) t]] * set.coefficients[(size_t) (t * set.phases + p)];
                const float a = std::fabs ((float) acc);
                points = a > points ? a : points;
            }
    }
    peak = (double) points > peak ? (double) points : peak;
    peaks[(size_t) channel] = peak;

    std::memmove (w, w + n, (size_t) history * sizeof (double));
}
