#include "processor/TruePeakMeter.h"
#include "processor/KaiserWindow.h"

#include <algorithm>
#include <cmath>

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
template <typename T>
void forwardTransform (T* re, T* im, int n, const T* cosines, const T* sines) noexcept
{
    for (int half = n / 2; half >= 1; half /= 2)
    {
        const T* c = cosines + half - 1;
        const T* s = sines + half - 1;
        for (int start = 0; start < n; start += 2 * half)
        {
            T* ar = re + start;
            T* ai = im + start;
            T* br = ar + half;
            T* bi = ai + half;
            for (int k = 0; k < half; ++k)
            {
                const T ur = ar[k], ui = ai[k], vr = br[k], vi = bi[k];
                ar[k] = ur + vr;
                ai[k] = ui + vi;
                const T dr = ur - vr, di = ui - vi;
                br[k] = dr * c[k] + di * s[k];
                bi[k] = di * c[k] - dr * s[k];
            }
        }
    }
}

template <typename T>
void inverseTransform (T* re, T* im, int n, const T* cosines, const T* sines) noexcept
{
    for (int half = 1; half < n; half *= 2)
    {
        const T* c = cosines + half - 1;
        const T* s = sines + half - 1;
        for (int start = 0; start < n; start += 2 * half)
        {
            T* ar = re + start;
            T* ai = im + start;
            T* br = ar + half;
            T* bi = ai + half;
            for (int k = 0; k < half; ++k)
            {
                const T vr = br[k] * c[k] - bi[k] * s[k];
                const T vi = br[k] * s[k] + bi[k] * c[k];
                const T ur = ar[k], ui = ai[k];
                ar[k] = ur + vr;
                ai[k] = ui + vi;
                br[k] = ur - vr;
                bi[k] = ui - vi;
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
        forwardTransform (re.data(), im.data(), fftSize, cosines.data(), sines.data());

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
            detectors[(size_t) c].process (doubled.data(), values.data(), 2 * pointsPerBlock);
            float m = peaks[(size_t) c];
            for (float v : values)
                m = v > m ? v : m;
            peaks[(size_t) c] = m;
        }
    }
    for (auto& b : blocks)
        std::copy (b.begin() + pointsPerBlock, b.end(), b.begin());
    filled = fftSize - pointsPerBlock;
    pointsDone += pointsPerBlock;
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
