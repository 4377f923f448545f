#include "processor/TruePeakDetector.h"
#include "processor/KaiserWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

TruePeakDetector::TruePeakDetector (int k, double beta)
    : halfLength (std::max (2, k)), taps (2 * std::max (2, k))
{
    // Windowed sinc at a cutoff of half the sample rate: the ideal
    // reconstruction, truncated to 2K taps, at a quarter (phase 1) and half
    // way (phase 2) between two samples; phase 3, at three quarters, is
    // phase 1 back to front. Each phase is normalised to a gain of exactly 1
    // at DC, so a constant signal reads as itself.
    const double i0Beta = besselI0 (beta);
    auto phase = [&] (double fraction)
    {
        std::vector<double> h ((size_t) taps);
        double sum = 0.0;
        for (int j = 0; j < taps; ++j)
        {
            const double t = (double) (j - halfLength + 1) - fraction; // distance from the point
            const double r = t / (double) halfLength;
            const double window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
            h[(size_t) j] = std::sin (M_PI * t) / (M_PI * t) * window;
            sum += h[(size_t) j];
        }
        for (auto& v : h)
            v /= sum;
        return h;
    };
    const auto h1 = phase (0.25), h2 = phase (0.5);

    even.resize ((size_t) halfLength);
    sum13.resize ((size_t) halfLength);
    difference13.resize ((size_t) halfLength);
    double absolute1 = 0.0, absolute2 = 0.0;
    for (int j = 0; j < halfLength; ++j)
    {
        const size_t near = (size_t) j, far = (size_t) (taps - 1 - j);
        even[near] = (float) (0.5 * (h2[near] + h2[far]));
        sum13[near] = (float) (h1[near] + h1[far]);
        difference13[near] = (float) (h1[near] - h1[far]);
        absolute1 += std::abs (h1[near]) + std::abs (h1[far]);
        absolute2 += std::abs (h2[near]) + std::abs (h2[far]);
    }
    // A refined point rises at most an eighth of its neighbours' spread
    // above them, so at most a quarter over the points' bound.
    bound = (float) (std::max (absolute1, absolute2) * 1.25 * 1.0001);

    work.assign ((size_t) (taps + chunk + groupWidth), 0.0f);
    for (auto& p : points)
        p.assign ((size_t) (chunk + groupWidth), 0.0f);
}

void TruePeakDetector::reset() noexcept
{
    std::fill (work.begin(), work.end(), 0.0f);
}

void TruePeakDetector::process (const float* input, float* peaks, int n) noexcept
{
    for (int start = 0; start < n; start += chunk)
        processChunk (input + start, peaks + start, std::min (chunk, n - start));
}

void TruePeakDetector::skip (const float* input, int n) noexcept
{
    float* const w = work.data();
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        std::copy_n (input + start, count, w + taps);
        std::copy (w + count, w + count + taps, w);
    }
}

// The three phases' points for `groups` runs of eight consecutive
// intervals. Phase 2 (halfway) is symmetric and phases 1 and 3 mirror each
// other, so each pair of taps the same distance either side of an interval
// is added and subtracted once and serves all three: with E = (h1 + h3) and
// F = (h1 - h3) applied to the sums and differences, point 1 is (E + F) / 2
// and point 3 is (E - F) / 2. Eight intervals are worked on at once, their
// sums held in registers over all the taps; each sum still adds its taps
// in a fixed order, so the result is the same on every instruction set the
// function is built for.
// On x86-64, GCC builds the two loops below twice, for AVX2 and for the
// baseline, and the loader picks one; the sanitizers do not take to that.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
 #define VELTRANE_VECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define VELTRANE_VECTOR_CLONES
#endif

typedef float Lanes __attribute__ ((vector_size (32)));
static_assert (sizeof (Lanes) == TruePeakDetector::groupWidth * sizeof (float));

VELTRANE_VECTOR_CLONES
static void interpolateGroups (const float* w, const float* even, const float* sum13, const float* difference13,
                               int halfLength, int groups, float* out1, float* out2, float* out3) noexcept
{
    const int last = 2 * halfLength - 1;
    for (int g = 0; g < groups; ++g)
    {
        const float* x = w + 8 * g;
        Lanes e {}, f {}, m {};
        for (int k = 0; k < halfLength; ++k)
        {
            Lanes near, far;
            std::memcpy (&near, x + k, sizeof near);
            std::memcpy (&far, x + last - k, sizeof far);
            const Lanes s = near + far, d = near - far;
            e = e + sum13[k] * s;
            f = f + difference13[k] * d;
            m = m + even[k] * s;
        }
        const Lanes half = e * 0.5f, spread = f * 0.5f;
        const Lanes p1 = half + spread, p3 = half - spread;
        const Lanes a1 = p1 < 0.0f ? -p1 : p1, a2 = m < 0.0f ? -m : m, a3 = p3 < 0.0f ? -p3 : p3;
        std::memcpy (out1 + 8 * g, &a1, sizeof a1);
        std::memcpy (out2 + 8 * g, &a2, sizeof a2);
        std::memcpy (out3 + 8 * g, &a3, sizeof a3);
    }
}

// The value of each of n samples, eight at a time: the largest of four
// candidates, one per triple of neighbouring 4x magnitudes from the sample
// before to the first point after. A triple whose middle is the largest
// gives the peak of the parabola through it (its vertex then lies within
// half a point of the middle, where the parabola follows a band-limited
// peak closely), any other its middle. The choices are selections rather
// than branches, which the music would send either way, and the maximum is
// taken as "a > m ? a : m" from 0, so a NaN never becomes a value.
VELTRANE_VECTOR_CLONES
static void refineGroups (const float* x, const float* q1, const float* q2, const float* q3, int n,
                          float* peaks) noexcept
{
    const Lanes zero {}, one = zero + 1.0f;
    for (int i = 0; i < n; i += 8)
    {
        Lanes point[6];
        std::memcpy (&point[0], x + i - 1, sizeof (Lanes));
        std::memcpy (&point[1], q1 + i, sizeof (Lanes));
        std::memcpy (&point[2], q2 + i, sizeof (Lanes));
        std::memcpy (&point[3], q3 + i, sizeof (Lanes));
        std::memcpy (&point[4], x + i, sizeof (Lanes));
        std::memcpy (&point[5], q1 + i + 1, sizeof (Lanes));
        point[0] = point[0] < zero ? -point[0] : point[0];
        point[4] = point[4] < zero ? -point[4] : point[4];

        Lanes m = zero;
        for (int t = 0; t < 4; ++t)
        {
            const Lanes a = point[t], b = point[t + 1], c = point[t + 2];
            const Lanes curvature = (b - a) + (b - c);
            const Lanes slope = c - a;
            const auto peak = (b >= a) & (b >= c) & (curvature > zero);
            const Lanes denominator = peak ? 8.0f * curvature : one;
            const Lanes lift = (slope * slope) / denominator;
            const Lanes candidate = peak ? b + lift : b;
            m = candidate > m ? candidate : m;
        }
        std::memcpy (peaks + i, &m, sizeof (float) * (size_t) std::min (8, n - i));
    }
}

void TruePeakDetector::processChunk (const float* input, float* peaks, int n) noexcept
{
    // work: [2K samples of history][n new samples][room for the last group
    // of eight]. Interval j (0..n) lies between work[j + K - 1] and
    // work[j + K] and is interpolated from work[j .. j + 2K - 1]; the value
    // for new sample i (the sample at work[i + K]) closes interval i and
    // needs the first point of i + 1.
    float* const w = work.data();
    std::copy_n (input, n, w + taps);

    const int groups = (n + 1 + groupWidth - 1) / groupWidth;
    interpolateGroups (w, even.data(), sum13.data(), difference13.data(), halfLength, groups,
                       points[0].data(), points[1].data(), points[2].data());

    refineGroups (w + halfLength, points[0].data(), points[1].data(), points[2].data(), n, peaks);

    // Keep the last 2K samples as history for the next chunk.
    std::copy (w + n, w + n + taps, w);
}
