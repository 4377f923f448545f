// Cost of the report's true-peak meters: the full-band one in ns per sample
// of one channel, the BS.1770 one in ns per stereo frame beside libebur128.
// Run: build/bench/veltrane_bench --benchmark_filter='TruePeak'
#include "analysis/Bs1770TruePeak.h"
#include "analysis/TruePeakMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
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

// The report's BS.1770 true peak, stereo, against libebur128 measuring the
// same (its sample and true peak alone): ns per stereo frame. The figures
// are the same to the bit (tests/bs1770_true_peak_test.cpp).
static std::vector<float> interleave (const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> x (2 * left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        x[2 * i] = left[i];
        x[2 * i + 1] = right[i];
    }
    return x;
}

static void BM_Bs1770TruePeak_Stereo (benchmark::State& state)
{
    const auto left = clippedMaterial (1 << 16);
    auto right = left;
    std::reverse (right.begin(), right.end());
    Bs1770TruePeak meter (2, (double) state.range (0));
    const float* channels[] { left.data(), right.data() };
    for (auto _ : state)
    {
        meter.add (channels, (int) left.size());
        benchmark::DoNotOptimize (meter.getPeak (0));
    }
    state.counters["ns_per_frame"] = benchmark::Counter ((double) left.size() * (double) state.iterations(),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_Bs1770TruePeak_Stereo)->Arg (44100)->Arg (96000)->Unit (benchmark::kMillisecond);

static void BM_Libebur128TruePeak_Stereo (benchmark::State& state)
{
    const auto left = clippedMaterial (1 << 16);
    auto right = left;
    std::reverse (right.begin(), right.end());
    const auto frames = interleave (left, right);
    auto* meter = ebur128_init (2, (unsigned long) state.range (0), EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
    for (auto _ : state)
    {
        ebur128_add_frames_float (meter, frames.data(), left.size());
        double peak = 0.0;
        ebur128_true_peak (meter, 0, &peak);
        benchmark::DoNotOptimize (peak);
    }
    ebur128_destroy (&meter);
    state.counters["ns_per_frame"] = benchmark::Counter ((double) left.size() * (double) state.iterations(),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_Libebur128TruePeak_Stereo)->Arg (44100)->Arg (96000)->Unit (benchmark::kMillisecond);
