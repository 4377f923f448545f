// Cost of the audio path, in ns per frame (per stereo frame for two
// channels). Run: make bench, or build/bench/veltrane_bench.
#include "compressor/CompressorFilter.h"
#include "processor/LimiterFilter.h"
#include "processor/LookaheadGainComputer.h"
#include "processor/OutputMeters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
// Music-like material that keeps both stages working: a bass line, a chord
// and decaying drum hits well above the threshold.
void fillBusySignal (juce::AudioBuffer<float>& buffer, double rate, int offset)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = (double) (i + offset) / rate;
            const double beat = std::fmod (t, 0.25);
            const double hit = std::exp (-beat * 30.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * t);
            const double tone = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 2.0 * c) * t)
                              + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 277.0 * t);
            buffer.setSample (c, i, (float) (1.2 * hit + tone));
        }
}

// Reported as seconds per frame ("4.2n" is 4.2 ns).
void perFrame (benchmark::State& state)
{
    state.counters["per_frame"] = benchmark::Counter (512.0, benchmark::Counter::kIsIterationInvariantRate
                                                                 | benchmark::Counter::kInvert);
}

enum class Mode { mono, linked, unlinked };

struct Chain
{
    Chain (double rate, int frames, Mode mode, bool limiterOnly, bool withDither, bool truePeak = false)
    {
        processor.setTruePeak (truePeak);
        if (limiterOnly)
            processor.getCompressor().setParameter (13, 1.0f);
        processor.prepareToPlay (rate, frames);
        processor.setParameter (LimiterFilter::thresholdIndex, 0.3f);
        processor.setParameter (LimiterFilter::stereoLinkIndex, mode == Mode::unlinked ? 0.0f : 1.0f);
        processor.setParameter (LimiterFilter::ditherIndex, withDither ? 2.0f / 9.9f : 0.0f);

        const int channels = mode == Mode::mono ? 1 : 2;
        source.setSize (channels, frames * 64);
        fillBusySignal (source, rate, 0);
        work.setSize (channels, frames);
        blockSize = frames;
    }

    void runBlock()
    {
        const int start = (block++ % 64) * blockSize;
        for (int c = 0; c < work.getNumChannels(); ++c)
            work.copyFrom (c, 0, source, c, start, blockSize);
        processor.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }

    LimiterFilter processor;
    juce::AudioBuffer<float> source, work;
    juce::MidiBuffer midi;
    int blockSize = 512;
    int block = 0;
};

void runChain (benchmark::State& state, double rate, Mode mode, bool limiterOnly, bool withDither, bool truePeak = false)
{
    Chain chain (rate, 512, mode, limiterOnly, withDither, truePeak);
    for (auto _ : state)
        chain.runBlock();
    perFrame (state);
}
} // namespace

// The limiter alone (pre-stage bypassed), 44.1 kHz, blocks of 512.
static void BM_Limiter_Mono_44k (benchmark::State& s)     { runChain (s, 44100.0, Mode::mono, true, false); }
static void BM_Limiter_Linked_44k (benchmark::State& s)   { runChain (s, 44100.0, Mode::linked, true, false); }
static void BM_Limiter_Unlinked_44k (benchmark::State& s) { runChain (s, 44100.0, Mode::unlinked, true, false); }
BENCHMARK (BM_Limiter_Mono_44k);
BENCHMARK (BM_Limiter_Linked_44k);
BENCHMARK (BM_Limiter_Unlinked_44k);

// The whole chain: pre-stage, limiter, meters (and dither where named).
static void BM_Chain_Linked_44k (benchmark::State& s)        { runChain (s, 44100.0, Mode::linked, false, false); }
static void BM_Chain_Linked_96k (benchmark::State& s)        { runChain (s, 96000.0, Mode::linked, false, false); }
static void BM_Chain_Linked_Dither16_44k (benchmark::State& s) { runChain (s, 44100.0, Mode::linked, false, true); }
BENCHMARK (BM_Chain_Linked_44k);
BENCHMARK (BM_Chain_Linked_96k);
BENCHMARK (BM_Chain_Linked_Dither16_44k);

// The same chain in true-peak mode.
static void BM_Chain_TruePeak_Linked_44k (benchmark::State& s)   { runChain (s, 44100.0, Mode::linked, false, false, true); }
static void BM_Chain_TruePeak_Unlinked_44k (benchmark::State& s) { runChain (s, 44100.0, Mode::unlinked, false, false, true); }
static void BM_Chain_TruePeak_Mono_44k (benchmark::State& s)     { runChain (s, 44100.0, Mode::mono, false, false, true); }
BENCHMARK (BM_Chain_TruePeak_Linked_44k);
BENCHMARK (BM_Chain_TruePeak_Unlinked_44k);
BENCHMARK (BM_Chain_TruePeak_Mono_44k);

// The hard case for the window maximum: a long, steadily falling envelope at
// 192 kHz with the full look-ahead, where the held peak leaves the window on
// every sample.
static void BM_WindowMax_FallingEnvelope_192k (benchmark::State& state)
{
    LookaheadGainComputer gc;
    gc.prepare (960, 960);
    std::vector<float> falling (1 << 16);
    for (size_t i = 0; i < falling.size(); ++i)
        falling[i] = 1.0f - (float) i / (float) falling.size();
    size_t pos = 0;
    for (auto _ : state)
    {
        LookaheadGainComputer::Pass<LookaheadGainComputer::Channels::single> pass (gc, 0.1f);
        float d;
        for (int i = 0; i < 512; ++i)
        {
            benchmark::DoNotOptimize (pass.single (falling[pos], 0.1f, d));
            pos = (pos + 1) & (falling.size() - 1);
        }
    }
    perFrame (state);
}
BENCHMARK (BM_WindowMax_FallingEnvelope_192k);

// The pieces of the limiter on their own, stereo, 44.1 kHz, look-ahead 1.0.
static void BM_Piece_GainComputerLinked_44k (benchmark::State& state)
{
    juce::AudioBuffer<float> source (2, 512 * 64);
    fillBusySignal (source, 44100.0, 0);
    LookaheadGainComputer gc;
    gc.prepare (220, 220);
    int block = 0;
    for (auto _ : state)
    {
        const float* l = source.getReadPointer (0, (block % 64) * 512);
        const float* r = source.getReadPointer (1, (block++ % 64) * 512);
        LookaheadGainComputer::Pass<LookaheadGainComputer::Channels::linked> pass (gc, 0.3f);
        for (int i = 0; i < 512; ++i)
        {
            float dL, dR;
            benchmark::DoNotOptimize (pass.linked (l[i], r[i], 0.3f, dL, dR));
            benchmark::DoNotOptimize (dL);
            benchmark::DoNotOptimize (dR);
        }
    }
    perFrame (state);
}
BENCHMARK (BM_Piece_GainComputerLinked_44k);

static void BM_Piece_MetersStereo_44k (benchmark::State& state)
{
    juce::AudioBuffer<float> source (2, 512 * 64);
    fillBusySignal (source, 44100.0, 0);
    OutputMeters meters;
    meters.prepare (44100, 1.0f / 44100.0f);
    int block = 0;
    for (auto _ : state)
    {
        const float* l = source.getReadPointer (0, (block % 64) * 512);
        const float* r = source.getReadPointer (1, (block++ % 64) * 512);
        meters.beginBlock (false);
        {
            OutputMeters::Pass pass (meters);
            for (int i = 0; i < 512; ++i)
                pass.addStereo (0.1f, l[i], r[i]);
        }
        meters.endBlock (512, 1.0f);
    }
    perFrame (state);
}
BENCHMARK (BM_Piece_MetersStereo_44k);

static void BM_Piece_CompressorStereo_44k (benchmark::State& state)
{
    juce::AudioBuffer<float> source (2, 512 * 64), work (2, 512);
    fillBusySignal (source, 44100.0, 0);
    LimiterFilter owner;   // sets the pre-stage up as the limiter uses it
    owner.setParameter (LimiterFilter::thresholdIndex, 0.3f);
    auto& compressor = owner.getCompressor();
    compressor.prepareToPlay (44100.0, 512);
    juce::MidiBuffer midi;
    int block = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, source, c, (block % 64) * 512, 512);
        ++block;
        compressor.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    perFrame (state);
}
BENCHMARK (BM_Piece_CompressorStereo_44k);

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
