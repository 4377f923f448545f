#include "processor/TruePeakDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        const double h = x / (2.0 * k);
        term *= h * h;
        sum += term;
    }
    return sum;
}

inline float larger (float m, float a) noexcept { return a > m ? a : m; }

// The peak of the parabola through three neighbouring 4x magnitudes when the
// middle one is the largest; the middle one otherwise. The vertex then lies
// within half a point of the middle, where the parabola follows a
// band-limited peak closely.
inline float refined (float a, float b, float c) noexcept
{
    const float curvature = (b - a) + (b - c);
    const float slope = c - a;
    const bool peak = b >= a && b >= c && curvature > 0.0f;
    const float denominator = peak ? 8.0f * curvature : 1.0f;
    const float lift = (slope * slope) / denominator;
    return peak ? b + lift : b;
}
} // namespace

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
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
__attribute__ ((target_clones ("avx2", "default")))
#endif
static void interpolateGroups (const float* w, const float* even, const float* sum13, const float* difference13,
                               int halfLength, int groups, float* out1, float* out2, float* out3) noexcept
{
    typedef float Lanes __attribute__ ((vector_size (32)));
    static_assert (sizeof (Lanes) == TruePeakDetector::groupWidth * sizeof (float));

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

    const float* q1 = points[0].data();
    const float* q2 = points[1].data();
    const float* q3 = points[2].data();
    const float* x = w + halfLength;
    for (int i = 0; i < n; ++i)
    {
        const float before = std::abs (x[i - 1]);
        const float sample = std::abs (x[i]);
        float m = larger (0.0f, refined (before, q1[i], q2[i]));
        m = larger (m, refined (q1[i], q2[i], q3[i]));
        m = larger (m, refined (q2[i], q3[i], sample));
        m = larger (m, refined (q3[i], sample, q1[i + 1]));
        peaks[i] = m;
    }

    // Keep the last 2K samples as history for the next chunk.
    std::copy (w + n, w + n + taps, w);
}
