// Cost of the report's full-band true-peak meter, in ns per sample of one
// channel. Run: build/bench/veltrane_bench --benchmark_filter=TruePeakMeter
#include "processor/TruePeakMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Clipped music-like material: the meter does the same work on any signal,
// but this is what it is for.
std::vector<float> clippedMaterial (int length)
{
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / 44100.0;
        const double v = 2.0 * std::sin (2.0 * M_PI * 55.0 * t) * std::exp (-std::fmod (t, 0.25) * 8.0)
                       + 0.7 * std::sin (2.0 * M_PI * 277.0 * t);
        x[(size_t) i] = (float) std::fmax (-1.0, std::fmin (1.0, v));
    }
    return x;
}
} // namespace

static void BM_TruePeakMeter_FullBand_Mono (benchmark::State& state)
{
    const auto x = clippedMaterial (1 << 16);
    TruePeakMeter meter (1);
    const float* channels[] { x.data() };
    for (auto _ : state)
    {
        meter.add (channels, (int) x.size());
        benchmark::DoNotOptimize (meter.getPeak (0));
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) x.size());
    state.counters["ns_per_sample"] = benchmark::Counter ((double) x.size() * (double) state.iterations(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_TruePeakMeter_FullBand_Mono)->Unit (benchmark::kMillisecond);
