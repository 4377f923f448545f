// The yardsticks the true-peak tests measure with, checked on signals whose
// answer is known.

#include "tests/support/IdealTruePeak.h"

#include <gtest/gtest.h>

namespace
{
double db (double linear) { return 20.0 * std::log10 (linear); }

double samplePeak (const std::vector<float>& x)
{
    double m = 0.0;
    for (float v : x)
        m = std::max (m, (double) std::abs (v));
    return m;
}

// A steady tone faded in and out slowly enough that it stays a single
// line in the spectrum.
std::vector<float> fadedTone (double fraction, double amplitude, double phase, int length)
{
    const int fade = length / 4;
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        double envelope = 1.0;
        if (i < fade)
            envelope = 0.5 - 0.5 * std::cos (M_PI * i / fade);
        else if (i >= length - fade)
            envelope = 0.5 - 0.5 * std::cos (M_PI * (length - 1 - i) / fade);
        x[(size_t) i] = (float) (amplitude * envelope * std::sin (2 * M_PI * fraction * i + phase));
    }
    return x;
}
} // namespace

TEST (ReferenceMeters, QuarterRateAt45DegreesIsThreeDecibelsOverItsSamples)
{
    const auto x = fadedTone (0.25, 0.5, M_PI / 4.0, 48000);
    const double overSamples = 10.0 * std::log10 (2.0);
    EXPECT_NEAR (db (reference::idealTruePeak (x)) - db (samplePeak (x)), overSamples, 0.001);
    // libebur128 oversamples below 192 kHz only.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        EXPECT_NEAR (db (reference::bs1770TruePeak (x, rate)) - db (samplePeak (x)), overSamples, 0.05) << rate;
}

TEST (ReferenceMeters, TheIdealReconstructionSeesTonesUpToHalfTheRate)
{
    // Phases that put the samples far from the crests, where a short
    // interpolator loses the most.
    for (double fraction : { 0.25, 0.48, 0.495 })
        for (double phase : { 0.0, 0.7, M_PI / 2.0 })
        {
            const auto x = fadedTone (fraction, 0.8, phase, 32768);
            EXPECT_NEAR (db (reference::idealTruePeak (x)), db (0.8), 0.002) << fraction << " " << phase;
        }
}

TEST (ReferenceMeters, LongSignalsAreMeasuredAcrossSegmentBoundaries)
{
    // One crest between two samples, placed at different distances from the
    // reference's segment edges.
    for (long at : { 100L, 32767L, 32768L, 65535L })
    {
        std::vector<float> x (70000, 0.0f);
        x[(size_t) at] = 0.5f;
        x[(size_t) at + 1] = 0.5f;
        // Two equal samples: the reconstruction peaks halfway between them,
        // at 2 * 0.5 * sinc(0.5) = 4 / (2 pi), plus the rest of the sincs.
        const double peak = reference::idealTruePeak (x);
        EXPECT_NEAR (peak, 2.0 * 0.5 * std::sin (M_PI / 2.0) / (M_PI / 2.0), 1e-4) << at;
    }
}
