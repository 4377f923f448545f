// Cost of the loudness panel. The audio thread's share: one block's
// hand-over (input and output peaks, the copy of the samples into the
// ring), timed together with the reader taking it back out at once so the
// ring never fills (an upper bound). The window's share: the
// analysis of one second of 48 kHz stereo output (libebur128's momentary,
// short-term, integrated, range and 4x true peak, and the history's
// columns) as the 30 ms timer drains it; the time per iteration is the share
// of one core it takes while audio plays.
#include "processor/AnalysisFeed.h"
#include "analysis/LoudnessAnalysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int rate = 48000;

std::vector<float> tone (int length, double hz, double amplitude)
{
    std::vector<float> v ((size_t) length);
    for (int i = 0; i < length; ++i)
        v[(size_t) i] = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    return v;
}

void BM_PanelFeed_HandOverOfOneBlock (benchmark::State& state)
{
    const int n = (int) state.range (0);
    AnalysisFeed feed;
    feed.attach();
    const auto left = tone (n, 440.0, 0.5), right = tone (n, 660.0, 0.5);
    const float* channels[] = { left.data(), right.data() };
    std::vector<float> l ((size_t) n), r ((size_t) n);
    AnalysisFeed::Block block;
    for (auto _ : state)
    {
        const float peak = AnalysisFeed::peakOf (channels, 2, n);
        feed.push (channels, 2, n, rate, peak, AnalysisFeed::peakOf (channels, 2, n), 1.0f);
        feed.popBlock (block);
        feed.readSamples (l.data(), r.data(), n);
    }
}

void BM_PanelAnalysis_OneSecondOfStereo (benchmark::State& state)
{
    AnalysisFeed feed;
    feed.attach();
    LoudnessAnalysis analysis;
    const auto left = tone (rate, 440.0, 0.5), right = tone (rate, 660.0, 0.3);
    for (auto _ : state)
    {
        // 480-sample blocks, drained every three blocks (30 ms).
        for (int start = 0; start < rate; start += 480)
        {
            const float* channels[] = { left.data() + start, right.data() + start };
            feed.push (channels, 2, 480, rate, 0.5f, 0.5f, 1.0f);
            if ((start / 480) % 3 == 2)
                analysis.drain (feed);
        }
        analysis.drain (feed);
        benchmark::DoNotOptimize (analysis.getFigures().momentaryLufs);
    }
    state.counters["share_of_a_core"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate
                                                                     | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_PanelFeed_HandOverOfOneBlock)->Arg (256)->Arg (1024);
BENCHMARK (BM_PanelAnalysis_OneSecondOfStereo)->Unit (benchmark::kMillisecond);
