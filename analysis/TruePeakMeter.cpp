#include "analysis/TruePeakMeter.h"
#include "processor/KaiserWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int halfLength = TruePeakMeter::halfBandLength;
// The half-band window: its stop band lies 60 dB down, below what could
// move a peak by a hundredth of a dB, and its transition is the narrower
// for it.
constexpr double halfBandBeta = 6.0;
// Blocks of 65536 samples: each gives 65536 - 2K + 1 new halfway points.
constexpr int fftSize = 1 << 16;
constexpr int taps = 2 * halfLength;
constexpr int pointsPerBlock = fftSize - taps + 1;
// The 4x detector at the doubled rate only needs to pass a quarter of that
// rate: 8 taps either side are flat there within 0.004 dB.
constexpr int detectorHalfLength = 8;
constexpr double detectorBeta = 6.0;

// Radix-2 FFTs over separate real and imaginary arrays. The forward one
// (decimation in frequency) leaves the spectrum in bit-reversed order and
// the inverse one (decimation in time) takes it in that order, so a
// convolution never reorders anything. Twiddles are stored stage by stage,
// those of the stage whose butterflies span `half` from half - 1 on, so
// the inner loops read them in order.
//
// The butterflies of a stage are independent, so they are worked on as
// many at a time as a vector holds (V: a vector of `width` floats, or a
// lone float for the narrowest stages). Every value is still the same
// operations in the same order, so the transform gives the same bits
// whatever the width and the instruction set.
template <typename V, int width>
__attribute__ ((always_inline)) inline void forwardStage (float* re, float* im, int n, int half, const float* c,
                                                         const float* s) noexcept
{
    for (int start = 0; start < n; start += 2 * half)
    {
        float* ar = re + start;
        float* ai = im + start;
        float* br = ar + half;
        float* bi = ai + half;
        for (int k = 0; k < half; k += width)
        {
            V ur, ui, vr, vi, ck, sk;
            std::memcpy (&ur, ar + k, sizeof (V));
            std::memcpy (&ui, ai + k, sizeof (V));
            std::memcpy (&vr, br + k, sizeof (V));
            std::memcpy (&vi, bi + k, sizeof (V));
            std::memcpy (&ck, c + k, sizeof (V));
            std::memcpy (&sk, s + k, sizeof (V));
            const V sr = ur + vr, si = ui + vi;
            const V dr = ur - vr, di = ui - vi;
            const V tr = dr * ck + di * sk, ti = di * ck - dr * sk;
            std::memcpy (ar + k, &sr, sizeof (V));
            std::memcpy (ai + k, &si, sizeof (V));
            std::memcpy (br + k, &tr, sizeof (V));
            std::memcpy (bi + k, &ti, sizeof (V));
        }
    }
}

template <typename V, int width>
__attribute__ ((always_inline)) inline void inverseStage (float* re, float* im, int n, int half, const float* c,
                                                         const float* s) noexcept
{
    for (int start = 0; start < n; start += 2 * half)
    {
        float* ar = re + start;
        float* ai = im + start;
        float* br = ar + half;
        float* bi = ai + half;
        for (int k = 0; k < half; k += width)
        {
            V xr, xi, ck, sk, ur, ui;
            std::memcpy (&xr, br + k, sizeof (V));
            std::memcpy (&xi, bi + k, sizeof (V));
            std::memcpy (&ck, c + k, sizeof (V));
            std::memcpy (&sk, s + k, sizeof (V));
            std::memcpy (&ur, ar + k, sizeof (V));
            std::memcpy (&ui, ai + k, sizeof (V));
            const V vr = xr * ck - xi * sk;
            const V vi = xr * sk + xi * ck;
            const V sr = ur + vr, si = ui + vi, dr = ur - vr, di = ui - vi;
            std::memcpy (ar + k, &sr, sizeof (V));
            std::memcpy (ai + k, &si, sizeof (V));
            std::memcpy (br + k, &dr, sizeof (V));
            std::memcpy (bi + k, &di, sizeof (V));
        }
    }
}

typedef float Floats16 __attribute__ ((vector_size (16 * sizeof (float))));
typedef float Floats8 __attribute__ ((vector_size (8 * sizeof (float))));
typedef float Floats4 __attribute__ ((vector_size (4 * sizeof (float))));

// On x86-64 GCC builds the transforms for AVX-512, AVX2 and the baseline,
// and the loader picks one; the sanitizers do not take to that.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
 #define VELTRANE_FFT_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#else
 #define VELTRANE_FFT_CLONES
#endif

// The three stages whose butterflies span 4, 2 and 1 stay within runs of
// eight values, too short for vector lanes. Eight runs are turned on their
// side instead (value j of run r to lane r of vector j), so that those
// stages become butterflies between whole vectors with one twiddle each,
// and turned back. Each value still goes through the same operations in
// the same order.
__attribute__ ((always_inline)) inline void gatherRuns (const float* x, Floats8* v) noexcept
{
    for (int j = 0; j < 8; ++j)
        for (int r = 0; r < 8; ++r)
            v[j][r] = x[8 * r + j];
}

__attribute__ ((always_inline)) inline void scatterRuns (const Floats8* v, float* x) noexcept
{
    for (int j = 0; j < 8; ++j)
        for (int r = 0; r < 8; ++r)
            x[8 * r + j] = v[j][r];
}

__attribute__ ((always_inline)) inline void forwardButterfly (Floats8& ar, Floats8& ai, Floats8& br, Floats8& bi, float ck,
                                                             float sk) noexcept
{
    const Floats8 ur = ar, ui = ai, vr = br, vi = bi;
    ar = ur + vr;
    ai = ui + vi;
    const Floats8 dr = ur - vr, di = ui - vi;
    br = dr * ck + di * sk;
    bi = di * ck - dr * sk;
}

__attribute__ ((always_inline)) inline void inverseButterfly (Floats8& ar, Floats8& ai, Floats8& br, Floats8& bi, float ck,
                                                             float sk) noexcept
{
    const Floats8 xr = br, xi = bi, ur = ar, ui = ai;
    const Floats8 vr = xr * ck - xi * sk;
    const Floats8 vi = xr * sk + xi * ck;
    ar = ur + vr;
    ai = ui + vi;
    br = ur - vr;
    bi = ui - vi;
}

// Spans 4, 2, 1, for n a multiple of 64.
__attribute__ ((always_inline)) inline void forwardLastStages (float* re, float* im, int n, const float* cosines,
                                                              const float* sines) noexcept
{
    for (int start = 0; start < n; start += 64)
    {
        Floats8 r[8], i[8];
        gatherRuns (re + start, r);
        gatherRuns (im + start, i);
        for (int half = 4; half >= 1; half /= 2)
            for (int first = 0; first < 8; first += 2 * half)
                for (int k = 0; k < half; ++k)
                    forwardButterfly (r[first + k], i[first + k], r[first + k + half], i[first + k + half],
                                      cosines[half - 1 + k], sines[half - 1 + k]);
        scatterRuns (r, re + start);
        scatterRuns (i, im + start);
    }
}

__attribute__ ((always_inline)) inline void inverseFirstStages (float* re, float* im, int n, const float* cosines,
                                                               const float* sines) noexcept
{
    for (int start = 0; start < n; start += 64)
    {
        Floats8 r[8], i[8];
        gatherRuns (re + start, r);
        gatherRuns (im + start, i);
        for (int half = 1; half <= 4; half *= 2)
            for (int first = 0; first < 8; first += 2 * half)
                for (int k = 0; k < half; ++k)
                    inverseButterfly (r[first + k], i[first + k], r[first + k + half], i[first + k + half],
                                      cosines[half - 1 + k], sines[half - 1 + k]);
        scatterRuns (r, re + start);
        scatterRuns (i, im + start);
    }
}

VELTRANE_FFT_CLONES
void forwardTransform (float* re, float* im, int n, const float* cosines, const float* sines) noexcept
{
    const int fused = n % 64 == 0 ? 8 : 0;
    for (int half = n / 2; half >= 1 && half >= fused; half /= 2)
    {
        const float* c = cosines + half - 1;
        const float* s = sines + half - 1;
        if (half >= 16)     forwardStage<Floats16, 16> (re, im, n, half, c, s);
        else if (half >= 8) forwardStage<Floats8, 8> (re, im, n, half, c, s);
        else if (half >= 4) forwardStage<Floats4, 4> (re, im, n, half, c, s);
        else                forwardStage<float, 1> (re, im, n, half, c, s);
    }
    if (fused != 0)
        forwardLastStages (re, im, n, cosines, sines);
}

VELTRANE_FFT_CLONES
void inverseTransform (float* re, float* im, int n, const float* cosines, const float* sines) noexcept
{
    const int fused = n % 64 == 0 ? 8 : 1;
    if (fused != 1)
        inverseFirstStages (re, im, n, cosines, sines);
    for (int half = fused; half < n; half *= 2)
    {
        const float* c = cosines + half - 1;
        const float* s = sines + half - 1;
        if (half >= 16)     inverseStage<Floats16, 16> (re, im, n, half, c, s);
        else if (half >= 8) inverseStage<Floats8, 8> (re, im, n, half, c, s);
        else if (half >= 4) inverseStage<Floats4, 4> (re, im, n, half, c, s);
        else                inverseStage<float, 1> (re, im, n, half, c, s);
    }
}

// The largest magnitude among n floats, taken as "a > m ? a : m" from 0 so
// that a NaN never becomes it, eight lanes at a time.
VELTRANE_FFT_CLONES
float largestMagnitude (const float* x, int n) noexcept
{
    Floats8 m {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Floats8 a;
        std::memcpy (&a, x + i, sizeof a);
        a = a < 0.0f ? -a : a;
        m = a > m ? a : m;
    }
    float result = 0.0f;
    for (int lane = 0; lane < 8; ++lane)
        result = m[lane] > result ? m[lane] : result;
    for (; i < n; ++i)
    {
        const float a = std::abs (x[i]);
        result = a > result ? a : result;
    }
    return result;
}

// The forward transform in double, for designing the interpolator's
// spectrum once.
void forwardTransformDouble (double* re, double* im, int n, const double* cosines, const double* sines) noexcept
{
    for (int half = n / 2; half >= 1; half /= 2)
    {
        const double* c = cosines + half - 1;
        const double* s = sines + half - 1;
        for (int start = 0; start < n; start += 2 * half)
        {
            double* ar = re + start;
            double* ai = im + start;
            double* br = ar + half;
            double* bi = ai + half;
            for (int k = 0; k < half; ++k)
            {
                const double ur = ar[k], ui = ai[k], vr = br[k], vi = bi[k];
                ar[k] = ur + vr;
                ai[k] = ui + vi;
                const double dr = ur - vr, di = ui - vi;
                br[k] = dr * c[k] + di * s[k];
                bi[k] = di * c[k] - dr * s[k];
            }
        }
    }
}
} // namespace

struct TruePeakMeter::Tables
{
    std::vector<float> cosines, sines;
    // The interpolator's spectrum in the forward transform's order, divided
    // by the size so that the inverse transform gives the convolution.
    std::vector<float> filterRe, filterIm;
};

std::shared_ptr<const TruePeakMeter::Tables> TruePeakMeter::sharedTables()
{
    static const auto tables = []
    {
        auto t = std::make_shared<Tables>();
        std::vector<double> cosines ((size_t) fftSize - 1), sines ((size_t) fftSize - 1);
        for (int half = 1; half < fftSize; half *= 2)
            for (int k = 0; k < half; ++k)
            {
                cosines[(size_t) (half - 1 + k)] = std::cos (M_PI * k / half);
                sines[(size_t) (half - 1 + k)] = std::sin (M_PI * k / half);
            }

        // The windowed sinc sampled half a sample off its centre, normalised to
        // a gain of exactly 1 at DC so that a constant reads as itself; tap m
        // of the 2K applies to the sample m - K + 1 after the point's left one.
        std::vector<double> h ((size_t) halfLength);
        double sum = 0.0;
        for (int k = 0; k < halfLength; ++k)
        {
            const double distance = k + 0.5;
            const double r = distance / halfLength;
            const double window = besselI0 (halfBandBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (halfBandBeta);
            h[(size_t) k] = std::sin (M_PI * distance) / (M_PI * distance) * window;
            sum += 2.0 * h[(size_t) k];
        }
        std::vector<double> re ((size_t) fftSize, 0.0), im ((size_t) fftSize, 0.0);
        for (int k = 0; k < halfLength; ++k)
        {
            re[(size_t) (halfLength - 1 - k)] = h[(size_t) k] / sum;
            re[(size_t) (halfLength + k)] = h[(size_t) k] / sum;
        }
        forwardTransformDouble (re.data(), im.data(), fftSize, cosines.data(), sines.data());

        for (size_t i = 0; i < cosines.size(); ++i)
        {
            t->cosines.push_back ((float) cosines[i]);
            t->sines.push_back ((float) sines[i]);
        }
        for (int i = 0; i < fftSize; ++i)
        {
            t->filterRe.push_back ((float) (re[(size_t) i] / fftSize));
            t->filterIm.push_back ((float) (im[(size_t) i] / fftSize));
        }
        return std::shared_ptr<const Tables> (std::move (t));
    }();
    return tables;
}

TruePeakMeter::TruePeakMeter (int channels)
    : tables (sharedTables()),
      numChannels (std::max (0, channels)),
      blocks ((size_t) numChannels, std::vector<float> ((size_t) fftSize, 0.0f)),
      // The first block starts K - 1 samples of silence before the signal.
      filled (halfLength - 1),
      real ((size_t) fftSize),
      imaginary ((size_t) fftSize),
      doubled ((size_t) (2 * pointsPerBlock)),
      values ((size_t) (2 * pointsPerBlock)),
      detectors ((size_t) numChannels, TruePeakDetector (detectorHalfLength, detectorBeta)),
      recentSpanMaxima ((size_t) numChannels, std::array<float, 2> {}),
      spanMaxima ((size_t) ((2 * pointsPerBlock + skipSpan - 1) / skipSpan)),
      peaks ((size_t) numChannels, 0.0f)
{
}

void TruePeakMeter::add (const float* const* channels, int numSamples)
{
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, fftSize - filled);
        for (int c = 0; c < numChannels; ++c)
            std::copy_n (channels[c] + done, n, blocks[(size_t) c].data() + filled);
        filled += n;
        done += n;
        added += n;
        if (filled == fftSize)
            takeBlock();
    }
}

// The block holds the samples from K - 1 before its first halfway point to
// K after its last: the circular convolution with the interpolator's 2K
// taps is the halfway points from index 2K - 1 on, where it has not wrapped.
void TruePeakMeter::takeBlock()
{
    const auto& t = *tables;
    for (int first = 0; first < numChannels; first += 2)
    {
        const bool pair = first + 1 < numChannels;
        std::copy (blocks[(size_t) first].begin(), blocks[(size_t) first].end(), real.begin());
        if (pair)
            std::copy (blocks[(size_t) first + 1].begin(), blocks[(size_t) first + 1].end(), imaginary.begin());
        else
            std::fill (imaginary.begin(), imaginary.end(), 0.0f);

        forwardTransform (real.data(), imaginary.data(), fftSize, t.cosines.data(), t.sines.data());
        for (int i = 0; i < fftSize; ++i)
        {
            const float a = real[(size_t) i], b = imaginary[(size_t) i];
            const float c = t.filterRe[(size_t) i], d = t.filterIm[(size_t) i];
            real[(size_t) i] = a * c - b * d;
            imaginary[(size_t) i] = a * d + b * c;
        }
        inverseTransform (real.data(), imaginary.data(), fftSize, t.cosines.data(), t.sines.data());

        for (int c = first; c < first + (pair ? 2 : 1); ++c)
        {
            // The filter is real, so each channel's points come out in its
            // own part of the transform.
            const float* points = (c == first ? real.data() : imaginary.data()) + taps - 1;
            const float* samples = blocks[(size_t) c].data() + halfLength - 1;
            for (int j = 0; j < pointsPerBlock; ++j)
            {
                doubled[(size_t) (2 * j)] = samples[j];
                doubled[(size_t) (2 * j + 1)] = points[j];
            }
            detectPeaks (c);
        }
    }
    for (auto& b : blocks)
        std::copy (b.begin() + pointsPerBlock, b.end(), b.begin());
    filled = fftSize - pointsPerBlock;
    pointsDone += pointsPerBlock;
}

// The detector's work is skipped over stretches whose values cannot reach
// the peak: a value never exceeds the detector's gain bound times the
// largest magnitude among the 2K + 1 points it is worked out from, and a
// stretch where that is below a level the peak is known to reach is only
// taken into the detector's history. Every point of the doubled signal is
// such a level (the value covering a point is at least its magnitude, and
// the largest point's own stretch is never skipped), so the peak found is
// the one a full run finds, to the bit.
void TruePeakMeter::detectPeaks (int c)
{
    auto& detector = detectors[(size_t) c];
    const float bound = detector.gainBound();
    const int total = 2 * pointsPerBlock;
    const int spans = (total + skipSpan - 1) / skipSpan;
    float level = 0.0f;
    for (int k = 0; k < spans; ++k)
    {
        const int start = k * skipSpan;
        spanMaxima[(size_t) k] = largestMagnitude (doubled.data() + start, std::min (skipSpan, total - start));
        level = spanMaxima[(size_t) k] > level ? spanMaxima[(size_t) k] : level;
    }
    float m = peaks[(size_t) c];
    auto& recent = recentSpanMaxima[(size_t) c];
    for (int k = 0; k < spans; ++k)
    {
        const int start = k * skipSpan;
        const int n = std::min (skipSpan, total - start);
        const float spanMax = spanMaxima[(size_t) k];
        // The values coming out of this span reach back 2K points, into
        // the span before (or the one before that when the last was short).
        const float reach = std::max ({ spanMax, recent[0], recent[1] });
        recent[0] = recent[1];
        recent[1] = spanMax;
        const float known = m > level ? m : level;
        if (reach * bound < known)
        {
            detector.skip (doubled.data() + start, n);
            continue;
        }
        detector.process (doubled.data() + start, values.data(), n);
        m = std::max (m, largestMagnitude (values.data(), n));
    }
    peaks[(size_t) c] = m;
}

void TruePeakMeter::finish()
{
    // Past K samples after the last one, every halfway point is silence;
    // the detector then needs a few more points of it to give its last
    // values.
    while (pointsDone < added + halfLength)
    {
        for (auto& b : blocks)
            std::fill (b.begin() + filled, b.end(), 0.0f);
        filled = fftSize;
        takeBlock();
    }
    const std::vector<float> silence ((size_t) (2 * detectorHalfLength + 2), 0.0f);
    std::vector<float> last (silence.size());
    for (int c = 0; c < numChannels; ++c)
    {
        detectors[(size_t) c].process (silence.data(), last.data(), (int) silence.size());
        for (float v : last)
            peaks[(size_t) c] = v > peaks[(size_t) c] ? v : peaks[(size_t) c];
        detectors[(size_t) c].reset();
        recentSpanMaxima[(size_t) c] = {};
        std::fill (blocks[(size_t) c].begin(), blocks[(size_t) c].end(), 0.0f);
    }
    filled = halfLength - 1;
    added = pointsDone = 0;
}

float TruePeakMeter::getLargestPeak() const noexcept
{
    float m = 0.0f;
    for (float p : peaks)
        m = p > m ? p : m;
    return m;
}
