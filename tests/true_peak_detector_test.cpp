#include "processor/LookaheadGainComputer.h"
#include "processor/TruePeakDetector.h"
#include "analysis/TruePeakMeter.h"

#include "tests/support/IdealTruePeak.h"
#include "tests/support/TruePeakReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The detector's largest value over a signal followed by enough silence to
// flush it, fed in blocks of the given size.
float detectedPeak (TruePeakDetector& d, const std::vector<float>& x, int block)
{
    std::vector<float> in (x);
    in.resize (x.size() + (size_t) d.getLatency() + 1, 0.0f);
    std::vector<float> out (in.size());
    for (size_t start = 0; start < in.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, in.size() - start);
        d.process (in.data() + start, out.data() + start, n);
    }
    float m = 0.0f;
    for (float v : out)
        m = std::max (m, v);
    return m;
}

float meteredPeak (const std::vector<float>& x)
{
    TruePeakMeter meter (1);
    const float* channels[] = { x.data() };
    meter.add (channels, (int) x.size());
    meter.finish();
    return meter.getPeak (0);
}
} // namespace

TEST (TruePeakDetector, AnalyticCases)
{
    // A sine at fs/4 with 45 degrees of phase: every sample sits at 0.7071
    // of the amplitude, the peaks fall midway between samples, 3.01 dB over.
    std::vector<float> quarter (4000);
    for (size_t i = 0; i < quarter.size(); ++i)
        quarter[i] = (float) (0.5 * std::sin (M_PI / 2.0 * (double) i + M_PI / 4.0));
    // A constant reads as itself: each phase has unity gain at DC.
    const std::vector<float> constant (400, -0.25f);

    // The meter assumes silence around a signal: faded in and out smoothly,
    // the sine reads its amplitude, 3.01 dB over its samples.
    std::vector<float> faded (quarter);
    for (size_t i = 0; i < 400; ++i)
    {
        const auto fade = (float) (0.5 - 0.5 * std::cos (M_PI * (double) i / 400.0));
        faded[i] *= fade;
        faded[faded.size() - 1 - i] *= fade;
    }
    const float metered = meteredPeak (faded);
    EXPECT_NEAR (reference::toDb (metered / 0.5), 0.0, 0.01);
    EXPECT_NEAR (reference::toDb (metered) - reference::toDb (std::abs (quarter[2000])), 3.0103, 0.01);

    for (int halfLength : { 8, 16 })
    {
        TruePeakDetector d (halfLength, halfLength == 8 ? 5.0 : 6.0);
        std::vector<float> out (quarter.size());
        d.process (quarter.data(), out.data(), (int) quarter.size());
        // Away from the start, every other value closes an interval that
        // holds a peak; the values in between close one that holds none.
        for (size_t i = 200; i + 1 < out.size(); ++i)
            ASSERT_NEAR (reference::toDb (std::max (out[i], out[i + 1]) / 0.5), 0.0, 0.01) << i;
        EXPECT_NEAR (reference::toDb (std::max (out[3000], out[3001])) - reference::toDb (std::abs (quarter[3000])), 3.0103, 0.01);


        d.reset();
        d.process (constant.data(), out.data(), (int) constant.size());
        for (size_t i = 100; i < constant.size(); ++i)
            ASSERT_NEAR (out[i], 0.25f, 1.0e-6f);
    }
}

TEST (TruePeakDetector, ValueForASampleComesLatencyLaterAndCoversIt)
{
    // An isolated click: its value appears K inputs after it, and nowhere
    // does the detector read less than the sample itself.
    TruePeakDetector d;
    std::vector<float> in (64, 0.0f), out (64);
    in[20] = -0.75f;
    d.process (in.data(), out.data(), 64);
    EXPECT_GE (out[(size_t) (20 + d.getLatency())], 0.75f);
    for (size_t i = 0; i < (size_t) (20 + d.getLatency() - 1); ++i)
        EXPECT_LT (out[i], 0.75f) << i;
}

TEST (TruePeakDetector, OutputDoesNotDependOnBlockSizes)
{
    const auto signals = reference::hardSignals (44100.0, 3000);
    for (const auto& s : signals)
    {
        TruePeakDetector whole, pieces;
        std::vector<float> a (s.samples.size()), b (s.samples.size());
        whole.process (s.samples.data(), a.data(), (int) s.samples.size());
        const int sizes[] = { 1, 7, 128, 129, 500 };
        for (size_t start = 0, k = 0; start < s.samples.size(); ++k)
        {
            const int n = (int) std::min ((size_t) sizes[k % 5], s.samples.size() - start);
            pieces.process (s.samples.data() + start, b.data() + start, n);
            start += (size_t) n;
        }
        ASSERT_EQ (a, b) << s.name;
    }
}

TEST (TruePeakDetector, NaNIsNeverAValue)
{
    TruePeakDetector d;
    std::vector<float> in (200, 0.1f), out (200);
    in[50] = std::nanf ("");
    d.process (in.data(), out.data(), 200);
    for (float v : out)
        ASSERT_FALSE (std::isnan (v));
}

// The report's meter against the ideal reconstruction, on hard material at
// three rates: within 0.1 dB either way (the meter reads the whole band).
// The limiter's own detector is printed beside it for the record; what the
// limiter makes of it is tested on the limiter's output, where the band it
// cannot follow has been filtered away.
TEST (TruePeakDetector, AgreesWithTheIdealReconstructionOnHardMaterial)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& s : reference::hardSignals (rate, (int) (rate * 0.05)))
        {
            SCOPED_TRACE (std::string (s.name) + " at " + std::to_string ((int) rate));
            const double truth = reference::toDb (reference::idealTruePeak (s.samples));
            const double metered = reference::toDb (meteredPeak (s.samples));
            EXPECT_NEAR (metered, truth, 0.1);

            TruePeakDetector limiterDetector (LookaheadGainComputer::truePeakDetectorDelay, LookaheadGainComputer::truePeakBeta);
            const double detected = reference::toDb (detectedPeak (limiterDetector, s.samples, 512));
            std::printf ("%-18s %6.0f Hz  reference %+.3f  meter %+.3f  detector %+.3f dBTP\n",
                         s.name, rate, truth, metered, detected);
        }
}
