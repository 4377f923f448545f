// True-peak mode holds from the first sample: when it is switched on in the
// middle of limiting, at the start of every cycle of the look-ahead line,
// and at the lowest rates it runs at (below them it gives way to sample
// peaks). Overs are measured by an ideal band-limited reconstruction and by
// libebur128's BS.1770 meter.
#include "processor/LimiterFilter.h"
#include "processor/LookaheadGainComputer.h"
#include "compressor/CompressorFilter.h"

#include "tests/support/IdealTruePeak.h"
#include "tests/support/LimiterRun.h"
#include "tests/support/TruePeakReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
using limiterrun::Audio;
using limiterrun::fromDb;
using limiterrun::limiter;
using limiterrun::oversOf;
using limiterrun::render;

enum class Layout { mono, linked, unlinked };
const char* nameOf (Layout l) { return l == Layout::mono ? "mono" : l == Layout::linked ? "linked" : "unlinked"; }
} // namespace

namespace
{
// What meets the switch: a burst whose true peaks are 3 dB over its samples
// (a quarter of the rate at 45 degrees) fading in over 16 samples, or a hard
// edit into clipped white noise (no fade: its true peaks are well above its
// samples, and the edit itself rings). Before it a low tone, whose samples
// are its true peaks, keeps the limiter working (its gain well below 1)
// without overs of its own. `leaves` counts from the switch to the first
// sample of the new material leaving the processor: from the first sample
// out after the switch, through those whose true peaks need what entered
// before the switch (the first 80), to ones still in the pre-delay or not
// yet in at all when the mode goes on. All of it comes out, faded to
// silence at the end.
struct Onset
{
    bool hardEdit;
    int leaves;   // samples after the switch; negative: enters that many after it
};

std::vector<float> onsetMaterial (double rate, float amplitude, int length, int editAt, bool hardEdit)
{
    constexpr int fadeIn = 16;
    unsigned seed = 12345u;
    std::vector<float> x ((size_t) length, 0.0f);
    for (int i = 0; i < length; ++i)
    {
        const double t = (double) (i - editAt);
        const double low = 0.6 * std::sin (2.0 * M_PI * 100.0 * (double) i / rate);
        seed = seed * 1664525u + 1013904223u;
        double after = 0.0, fade = t > 0.0 ? 1.0 : 0.0;
        if (hardEdit)
        {
            after = std::clamp (2.0 * ((double) (seed >> 8) / 8388608.0 - 1.0), -1.0, 1.0);
            fade = t >= 0.0 ? 1.0 : 0.0;
        }
        else
        {
            after = std::sin (M_PI / 2.0 * (double) i + M_PI / 4.0);
            if (t > 0.0 && t < fadeIn)
                fade = 0.5 - 0.5 * std::cos (M_PI * t / fadeIn);
        }
        x[(size_t) i] = amplitude * (float) ((1.0 - fade) * low + fade * after);
    }
    for (int i = length - 2064, k = 0; i < length; ++i, ++k)
        x[(size_t) i] *= k >= 64 ? 0.0f : (float) (0.5 + 0.5 * std::cos (M_PI * (double) k / 64.0));
    return x;
}
} // namespace

// Switched on in the middle of limiting, the mode holds from the first
// sample out: every sample still to leave is filtered and read with its
// whole history, and the gain goes down no sooner and no further than the
// true peaks still to leave ask. Every layout, the shortest and longest
// look-ahead (at 44.1 and 48 kHz the mode's longest is shorter than the
// knob's, so the switch changes the look-ahead too), blocks of 512 and of 1
// (a switch at any sample, anywhere in the line's cycle). Without the full
// history and with the smoothing seeded from the whole window, the worst
// case here was +0.43 dB by both meters (a burst leaving 79 samples after
// the switch at 96 kHz).
TEST (TruePeakOnset, SwitchingOnUnderLimitingLetsNothingOver)
{
    const float thresholdDb = -10.0f;
    const Onset onsets[] = { { false, 0 }, { false, 24 }, { false, 56 }, { false, 79 }, { false, 136 },
                             { false, -16 }, { true, 8 }, { true, 136 } };
    struct Blocks { int size, switchAt; };
    limiterrun::Overs worst { -100.0, -100.0 };
    std::string worstIdeal, worstBs1770;
    for (const Blocks blocks : { Blocks { 512, 8 * 512 }, Blocks { 1, 4133 } })
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (float lookahead : { 0.2f, 1.0f })
                for (Layout layout : { Layout::mono, Layout::linked, Layout::unlinked })
                    for (const Onset onset : onsets)
                    {
                        // Blocks of one sample cost a render each sample:
                        // a few cases show that the block size plays no part.
                        if (blocks.size == 1 && (layout != Layout::linked || onset.hardEdit || onset.leaves > 56))
                            continue;
                        auto p = limiter (rate, thresholdDb, false, lookahead, layout != Layout::unlinked);
                        const int n = p->getLatencySamples();
                        const int leaves = onset.leaves >= 0 ? onset.leaves : n - onset.leaves;
                        const auto x = onsetMaterial (rate, fromDb (thresholdDb + 6.0), blocks.switchAt + 6000,
                                                      blocks.switchAt - n + leaves, onset.hardEdit);
                        Audio in { x };
                        if (layout != Layout::mono)
                        {
                            // The right channel quieter, but still limited.
                            in.push_back (x);
                            for (auto& v : in[1])
                                v *= 0.8f;
                        }
                        const int switchBlock = blocks.switchAt / blocks.size;
                        const auto out = render (*p, in, blocks.size, [&] (int block) {
                            if (block == switchBlock)
                                p->setTruePeak (true);
                        });
                        const auto overs = oversOf (out, rate, thresholdDb);
                        const int l = p->getGainComputer().getLookahead();
                        const std::string what = std::to_string ((int) rate) + " Hz, " + nameOf (layout)
                                                 + ", look-ahead " + std::to_string (l) + ", blocks of "
                                                 + std::to_string (blocks.size) + ", "
                                                 + (onset.hardEdit ? "edit" : "burst") + " leaving "
                                                 + std::to_string (leaves) + " samples after the switch";
                        EXPECT_LE (overs.ideal, 0.1) << what;
                        EXPECT_LE (overs.bs1770, 0.05) << what;
                        if (overs.ideal > worst.ideal)
                            worst.ideal = overs.ideal, worstIdeal = what;
                        if (overs.bs1770 > worst.bs1770)
                            worst.bs1770 = overs.bs1770, worstBs1770 = what;
                    }
    std::printf ("largest over, ideal reconstruction: %+.3f dB (%s)\n", worst.ideal, worstIdeal.c_str());
    std::printf ("largest over, BS.1770 meter:        %+.3f dB (%s)\n", worst.bs1770, worstBs1770.c_str());
}

// One click per position of the line's cycle: every one leaves the line at
// the threshold, the one that leaves as a new cycle starts included.
TEST (TruePeakOnset, TheSampleLeavingTheLineCountsAtEveryCycleStart)
{
    const float thresholdDb = -6.0f;
    for (double rate : { 44100.0, (double) LimiterFilter::lowestTruePeakRateHz() })
        for (Layout layout : { Layout::mono, Layout::linked, Layout::unlinked })
        {
            auto p = limiter (rate, thresholdDb, true, 0.2f, layout != Layout::unlinked);
            const int n = p->getLatencySamples();
            const int l = p->getGainComputer().usableLookahead (p->getLookaheadSamples(), true);
            // Far enough apart to be limited alone, and one step further
            // round the cycle each time.
            const int spacing = l * ((2 * n + l) / l) + 1;
            std::vector<float> x ((size_t) (spacing * (l + 2)), 0.0f);
            for (int k = 0; k < l; ++k)
                x[(size_t) (spacing * (k + 1))] = fromDb (thresholdDb + 30.0);
            Audio in { x };
            if (layout != Layout::mono)
                in.push_back (std::vector<float> (x.size(), 0.0f));
            const auto out = render (*p, in, 256);

            float largest = 0.0f;
            for (const auto& c : out)
                for (float v : c)
                    largest = std::max (largest, std::abs (v));
            const auto overs = oversOf (out, rate, thresholdDb);
            const std::string what = std::to_string ((int) rate) + " Hz, " + nameOf (layout);
            EXPECT_LE (largest, fromDb (thresholdDb) * 1.00001f) << what;
            EXPECT_LE (overs.ideal, 0.01) << what;
            EXPECT_LE (overs.bs1770, 0.01) << what;
        }
}

// The mode needs the detector's delay and its shortest look-ahead inside
// the 5 ms. Below the rate where both fit it gives way to sample peaks:
// the output is the sample-peak output to the bit. From that rate on it
// holds the true peaks of material the detector reads well, however short
// the look-ahead knob is set. (At 8.4 kHz, with a look-ahead of 2, the
// gain moved so fast that the clicks' and the square's true peaks came out
// +0.5 to +3 dB over.)
TEST (TruePeakOnset, BelowItsLowestRateTheModeGivesWayToSamplePeaks)
{
    const int lowest = LimiterFilter::lowestTruePeakRateHz();
    const int needed = LookaheadGainComputer::truePeakDelay + LookaheadGainComputer::shortestTruePeakLookahead;
    EXPECT_GE (LimiterFilter::maxLookaheadFor (lowest), needed);
    EXPECT_LT (LimiterFilter::maxLookaheadFor (lowest - 1), needed);

    const float thresholdDb = -6.0f;
    for (int rate : { lowest - 1, 8400, 8000 })
    {
        const auto signals = reference::hardSignals (rate, rate / 2);
        Audio in { signals[0].samples, signals[3].samples };
        auto on = limiter (rate, thresholdDb, true, 0.2f);
        auto off = limiter (rate, thresholdDb, false, 0.2f);
        EXPECT_EQ (render (*on, in, 256), render (*off, in, 256)) << rate << " Hz";
    }

    for (int rate : { lowest, 32000 })
        for (const auto& s : reference::materialInProportion (rate))
            for (float lookahead : { 0.2f, 1.0f })
            {
                Audio in { s.samples };
                for (auto& v : in[0])
                    v *= fromDb (6.0);
                in[0].resize (in[0].size() + 200, 0.0f);
                auto p = limiter (rate, thresholdDb, true, lookahead);
                const auto overs = oversOf (render (*p, in, 256), rate, thresholdDb);
                const std::string what = std::string (s.name) + " at " + std::to_string (rate) + " Hz, look-ahead "
                                         + std::to_string (lookahead);
                EXPECT_LE (overs.ideal, 0.05) << what;
                EXPECT_LE (overs.bs1770, 0.05) << what;
            }
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
