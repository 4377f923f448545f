#include "processor/TruePeakDetector.h"

#include <algorithm>
#include <cmath>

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

TruePeakDetector::TruePeakDetector (int k, double beta, double cutoff)
    : halfLength (std::max (2, k)), taps (2 * std::max (2, k))
{
    // Windowed sinc at a cutoff of half the sample rate: the ideal
    // reconstruction, truncated to 2K taps. Each phase is normalised to a
    // gain of exactly 1 at DC, so a constant signal reads as itself.
    coefficients.resize ((size_t) (3 * taps));
    const double i0Beta = besselI0 (beta);
    for (int p = 0; p < 3; ++p)
    {
        const double fraction = (p + 1) / 4.0;
        double sum = 0.0;
        std::vector<double> h ((size_t) taps);
        for (int j = 0; j < taps; ++j)
        {
            const double t = (double) (j - halfLength + 1) - fraction; // distance from the point
            const double r = t / (double) halfLength;
            const double window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
            const double sinc = std::sin (M_PI * cutoff * t) / (M_PI * t);
            h[(size_t) j] = sinc * window;
            sum += h[(size_t) j];
        }
        double absoluteSum = 0.0;
        for (int j = 0; j < taps; ++j)
        {
            coefficients[(size_t) (p * taps + j)] = (float) (h[(size_t) j] / sum);
            absoluteSum += std::abs (h[(size_t) j] / sum);
        }
        // A refined point rises at most an eighth of its neighbours' spread
        // above them, so at most a quarter over the points' bound.
        bound = std::max (bound, (float) (absoluteSum * 1.25 * 1.0001));
    }

    work.assign ((size_t) (taps + chunk), 0.0f);
    for (auto& p : points)
        p.assign ((size_t) chunk + 1, 0.0f);
}

void TruePeakDetector::reset() noexcept
{
    std::fill (work.begin(), work.end(), 0.0f);
}

float TruePeakDetector::interpolate (int phase, const float* x) const noexcept
{
    const float* h = coefficients.data() + phase * taps;
    float acc = h[0] * x[0];
    for (int k = 1; k < taps; ++k)
        acc = acc + h[k] * x[k];
    return acc;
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

void TruePeakDetector::processChunk (const float* input, float* peaks, int n) noexcept
{
    // work: [2K samples of history][n new samples]. Interval j (0..n) lies
    // between work[j + K - 1] and work[j + K] and is interpolated from
    // work[j .. j + 2K - 1]; the value for new sample i (the sample at
    // work[i + K]) closes interval i and needs the first point of i + 1.
    float* const w = work.data();
    std::copy_n (input, n, w + taps);

    const int intervals = n + 1;
    const float* h1 = coefficients.data();
    const float* h2 = h1 + taps;
    const float* h3 = h2 + taps;
    float* out1 = points[0].data();
    float* out2 = points[1].data();
    float* out3 = points[2].data();
    // Along time, so that consecutive intervals share vector lanes, and the
    // three phases together, so that each input is loaded once per tap; each
    // point still sums its taps in order.
    for (int j = 0; j < intervals; ++j)
    {
        out1[j] = h1[0] * w[j];
        out2[j] = h2[0] * w[j];
        out3[j] = h3[0] * w[j];
    }
    for (int k = 1; k < taps; ++k)
    {
        const float c1 = h1[k], c2 = h2[k], c3 = h3[k];
        const float* x = w + k;
        for (int j = 0; j < intervals; ++j)
        {
            out1[j] = out1[j] + c1 * x[j];
            out2[j] = out2[j] + c2 * x[j];
            out3[j] = out3[j] + c3 * x[j];
        }
    }
    for (int j = 0; j < intervals; ++j)
    {
        out1[j] = std::abs (out1[j]);
        out2[j] = std::abs (out2[j]);
        out3[j] = std::abs (out3[j]);
    }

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
