// Cost of the audio path, in ns per frame (per stereo frame for two
// channels). Run: make bench, or build/bench/veltrane_bench.
#include "compressor/CompressorFilter.h"
#include "processor/LimiterFilter.h"
#include "processor/LookaheadGainComputer.h"
#include "processor/OutputMeters.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Turns off GCC and Clang deprecated-declaration warnings from here to the matching end macro just
// before main.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
// Music-like material that keeps both stages working: a bass line, a chord
// and decaying drum hits well above the threshold.
void fillBusySignal (juce::AudioBuffer<float>& buffer, double rate, int offset)
{
    // Each channel is filled on its own; only the chord's first note depends on the channel index,
    // so the channels differ.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = (double) (i + offset) / rate;
            // Time since the last quarter-second boundary, so a drum hit starts every 0.25 s and
            // decays by exp(-30 × beat): about 0.47 of its start after 25 ms.
            const double beat = std::fmod (t, 0.25);
            const double hit = std::exp (-beat * 30.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * t);
            // The 110 Hz note moves by 2 Hz per channel (110 Hz on the left, 112 Hz on the right).
            // Its 0.3 and the 0.2 of the 277 Hz note add to the hit's 1.2, so the sum can reach
            // 1.7 in magnitude.
            const double tone = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 2.0 * c) * t)
                              + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 277.0 * t);
            buffer.setSample (c, i, (float) (1.2 * hit + tone));
        }
}

// The material of the side-by-side LV2 runs against other limiters: a noise
// bed, a 55 Hz sine, kick, snare and hats, normalised to a 0 dBFS sample
// peak. With the threshold at -6 dB both stages work on almost every sample
// and the window maximum is renewed often, so it shows the chain at its
// busiest. The same arithmetic as the LV2 bench tool's generator, so the
// in-process figures measure the same work.
// Stereo buffers only.
void fillDrumSignal (juce::AudioBuffer<float>& buffer, double sr)
{
    std::uint32_t rng = 0x9E3779B9u;
    const auto frand = [&rng]
    {
        // Shifts and XORs the 32-bit state in place; the state is a captured reference, so each
        // call moves the one sequence on.
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        // Maps the 32-bit state onto [-1, 1): a state of 2^31 gives 0.0, and the largest state
        // gives just under 1.
        return (float) (rng * (2.0 / 4294967296.0) - 1.0);
    };
    const auto vel = [] (std::uint32_t k)
    {
        // Mixes a beat index into a fixed, repeatable value, so a given beat always has the same
        // velocity.
        k = (k ^ 61u) ^ (k >> 16);
        k *= 9u;
        k ^= k >> 4;
        k *= 0x27d4eb2du;
        k ^= k >> 15;
        // Keeps the low 16 bits and maps them onto 0.7 to 1.0: 0 gives 0.7, 65535 gives 1.0.
        return 0.7 + 0.3 * (k & 0xFFFF) / 65535.0;
    };

    const double pi = 3.14159265358979323846;
    // One-pole smoothing coefficients for 6 kHz, 60 Hz and 5 kHz at the given rate; each is 1 -
    // exp(-2π f / sr).
    const double a6k = 1 - std::exp (-2 * pi * 6000 / sr), a60 = 1 - std::exp (-2 * pi * 60 / sr);
    const double a5k = 1 - std::exp (-2 * pi * 5000 / sr);
    // Filter states, the hat filter's state and the running peak; all start at zero so every call
    // produces the same signal.
    double lp[3][2] = {}, hp[3] = {}, hh = 0, peak = 0;
    const int n = buffer.getNumSamples();
    float* L = buffer.getWritePointer (0);
    float* R = buffer.getWritePointer (1);

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sr;
        double bed[3];
        for (int c = 0; c < 3; ++c)
        {
            const double x = frand();
            // Two one-pole low-passes at 6 kHz in series, followed by the 60 Hz low-pass whose
            // output is subtracted below. Each of the three beds is therefore band-limited white
            // noise with its lows removed.
            lp[c][0] += a6k * (x - lp[c][0]);
            lp[c][1] += a6k * (lp[c][0] - lp[c][1]);
            hp[c] += a60 * (lp[c][1] - hp[c]);
            bed[c] = lp[c][1] - hp[c];
        }
        const double w = frand();
        hh += a5k * (w - hh);
        // White noise minus its own 5 kHz low-pass, which leaves the top of the band for the hats.
        const double hatNoise = w - hh;
        const double sine = 0.25 * std::sin (2 * pi * 55 * t);
        // Kick index and time since the kick: a kick every 0.5 s, with a velocity chosen by its
        // index.
        const auto kb = (std::uint32_t) std::floor (t / 0.5);
        const double dt = t - kb * 0.5;
        const double kick = vel (kb) * std::exp (-dt / 0.15)
                          * std::sin (2 * pi * (50 * dt + 100 * 0.03 * (1 - std::exp (-dt / 0.03))));
        double snare = 0;
        // The snares fall halfway between kicks, from 0.25 s onwards and then every 0.5 s. Before
        // 0.25 s the snare is zero and the subtraction below never goes negative.
        if (t >= 0.25)
        {
            const auto sb = (std::uint32_t) std::floor ((t - 0.25) / 0.5);
            const double ds = t - 0.25 - sb * 0.5;
            // Adding 7919 to the index gives the snares velocities from other inputs than the
            // kicks. The snare's noise is bed 1, which both channels also carry in their beds.
            snare = vel (sb + 7919) * (0.7 * std::exp (-ds / 0.06) * bed[1] * 3
                                       + 0.35 * std::exp (-ds / 0.1) * std::sin (2 * pi * 185 * ds));
        }
        const auto hb = (std::uint32_t) std::floor (t / 0.125);
        // Hats every 0.125 s, decaying with a 15 ms time constant; the offset 104729 again draws
        // their velocities apart from the kicks' and snares'.
        const double hat = 0.3 * vel (hb + 104729) * std::exp (-(t - hb * 0.125) / 0.015) * hatNoise;
        const double l = 0.8 * bed[0] + 0.5 * bed[1] + sine + kick + snare + 0.8 * hat;
        // Each channel has its own third bed (bed 1 on the left, bed 2 on the right) and slightly
        // different weights on the sine, snare and hat, so the channels are similar but not
        // identical.
        const double r = 0.8 * bed[0] + 0.5 * bed[2] + 0.97 * sine + kick + 0.8 * snare + hat;
        L[i] = (float) l;
        R[i] = (float) r;
        // The peak is taken from the double values before they are rounded to float, over both
        // channels together.
        peak = std::max ({ peak, std::abs (l), std::abs (r) });
    }

    for (int i = 0; i < n; ++i)
    {
        // Dividing by the common peak makes the largest magnitude of either channel 1.0 (0 dBFS)
        // and keeps the balance between the channels.
        L[i] = (float) (L[i] / peak);
        R[i] = (float) (R[i] / peak);
    }
}

// Reported as seconds per frame ("4.2n" is 4.2 ns).
void perFrame (benchmark::State& state, int frames = 512)
{
    // kIsIterationInvariantRate with kInvert reports time ÷ (frames × iterations), which is
    // seconds per frame: 512 frames in 2.15 µs show as 4.2n.
    state.counters["per_frame"] = benchmark::Counter ((double) frames, benchmark::Counter::kIsIterationInvariantRate
                                                                 | benchmark::Counter::kInvert);
}

// mono uses one channel; linked and unlinked use two and differ only in the stereo-link parameter.
enum class Mode { mono, linked, unlinked };
enum class Material { busy, drums };

struct Chain
{
    Chain (double rate, int frames, Mode mode, bool limiterOnly, bool withDither, bool truePeak = false,
           Material material = Material::busy)
    {
        // Every setting is applied to the processor before the first block runs; the threshold,
        // link and dither parameters are set after prepareToPlay.
        processor.setTruePeak (truePeak);
        if (limiterOnly)
            processor.getCompressor().setParameter (13, 1.0f);
        processor.prepareToPlay (rate, frames);
        processor.setParameter (LimiterFilter::thresholdIndex, 0.3f);
        processor.setParameter (LimiterFilter::stereoLinkIndex, mode == Mode::unlinked ? 0.0f : 1.0f);
        processor.setParameter (LimiterFilter::ditherIndex, withDither ? 2.0f / 9.9f : 0.0f);

        // The work buffer has one channel in mono; the drum source is always stereo because
        // fillDrumSignal writes channels 0 and 1.
        const int channels = mode == Mode::mono ? 1 : 2;
        blockSize = frames;
        if (material == Material::drums)
        {
            // Five seconds, as the LV2 runs use, in whole blocks.
            numBlocks = ((int) (5.0 * rate) + frames - 1) / frames;
            source.setSize (2, numBlocks * frames);
            fillDrumSignal (source, rate);
        }
        else
        {
            // The busy material covers 64 blocks; that is 32768 frames at blocks of 512.
            numBlocks = 64;
            source.setSize (channels, frames * numBlocks);
            // Offset 0 starts the material at time zero, so every Chain and piece benchmark gets
            // the same samples.
            fillBusySignal (source, rate, 0);
        }
        work.setSize (channels, frames);
    }

    void runBlock()
    {
        // The blocks of the source are reused in turn: with 431 blocks, the 432nd call starts
        // again at frame 0. The post-increment uses the old count.
        const int start = (block++ % numBlocks) * blockSize;
        // processBlock works in place, so each run copies a fresh block of input into work rather
        // than processing what the last block left there.
        for (int c = 0; c < work.getNumChannels(); ++c)
            work.copyFrom (c, 0, source, c, start, blockSize);
        processor.processBlock (work, midi);
        // Keeps the processed output observable so the call is not optimised away.
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }

    LimiterFilter processor;
    juce::AudioBuffer<float> source, work;
    juce::MidiBuffer midi;
    int blockSize = 512;
    int numBlocks = 64;
    int block = 0;
};

void runChain (benchmark::State& state, double rate, Mode mode, bool limiterOnly, bool withDither,
               bool truePeak = false, Material material = Material::busy, int blockSize = 512)
{
    // Building the Chain, generating the material included, happens before the timed loop; only
    // runBlock is timed.
    Chain chain (rate, blockSize, mode, limiterOnly, withDither, truePeak, material);
    for (auto _ : state)
        chain.runBlock();
    // blockSize is passed so that the per-frame figure divides by the block size actually used, 64
    // or 512.
    perFrame (state, blockSize);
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
static void BM_Chain_Unlinked_44k (benchmark::State& s)      { runChain (s, 44100.0, Mode::unlinked, false, false); }
static void BM_Chain_Mono_44k (benchmark::State& s)          { runChain (s, 44100.0, Mode::mono, false, false); }
BENCHMARK (BM_Chain_Linked_44k);
BENCHMARK (BM_Chain_Unlinked_44k);
BENCHMARK (BM_Chain_Mono_44k);
BENCHMARK (BM_Chain_Linked_96k);
BENCHMARK (BM_Chain_Linked_Dither16_44k);

// The same chain in true-peak mode.
static void BM_Chain_TruePeak_Linked_44k (benchmark::State& s)   { runChain (s, 44100.0, Mode::linked, false, false, true); }
static void BM_Chain_TruePeak_Unlinked_44k (benchmark::State& s) { runChain (s, 44100.0, Mode::unlinked, false, false, true); }
static void BM_Chain_TruePeak_Mono_44k (benchmark::State& s)     { runChain (s, 44100.0, Mode::mono, false, false, true); }
BENCHMARK (BM_Chain_TruePeak_Linked_44k);
BENCHMARK (BM_Chain_TruePeak_Unlinked_44k);
BENCHMARK (BM_Chain_TruePeak_Mono_44k);

// The whole chain on the drum material of the side-by-side LV2 runs
// (threshold -6 dB, stereo linked, the plug-in's other defaults), at both
// rates and at blocks of 512 and 64.
static void BM_Drums_Chain_44k_512 (benchmark::State& s) { runChain (s, 44100.0, Mode::linked, false, false, false, Material::drums, 512); }
static void BM_Drums_Chain_96k_512 (benchmark::State& s) { runChain (s, 96000.0, Mode::linked, false, false, false, Material::drums, 512); }
static void BM_Drums_Chain_44k_64 (benchmark::State& s)  { runChain (s, 44100.0, Mode::linked, false, false, false, Material::drums, 64); }
static void BM_Drums_Chain_96k_64 (benchmark::State& s)  { runChain (s, 96000.0, Mode::linked, false, false, false, Material::drums, 64); }
static void BM_Drums_Chain_Dither16_44k_512 (benchmark::State& s) { runChain (s, 44100.0, Mode::linked, false, true, false, Material::drums, 512); }
static void BM_Drums_Limiter_44k_512 (benchmark::State& s) { runChain (s, 44100.0, Mode::linked, true, false, false, Material::drums, 512); }
static void BM_Drums_LimiterUnlinked_44k_512 (benchmark::State& s) { runChain (s, 44100.0, Mode::unlinked, true, false, false, Material::drums, 512); }
BENCHMARK (BM_Drums_Chain_44k_512);
BENCHMARK (BM_Drums_Chain_96k_512);
BENCHMARK (BM_Drums_Chain_44k_64);
BENCHMARK (BM_Drums_Chain_96k_64);
BENCHMARK (BM_Drums_Chain_Dither16_44k_512);
BENCHMARK (BM_Drums_Limiter_44k_512);
BENCHMARK (BM_Drums_LimiterUnlinked_44k_512);

// The hard case for the window maximum: a long, steadily falling envelope at
// 192 kHz with the full look-ahead, where the held peak leaves the window on
// every sample.
static void BM_WindowMax_FallingEnvelope_192k (benchmark::State& state)
{
    LookaheadGainComputer gc;
    gc.prepare (960, 960);
    // 1 << 16 points, so that the wrap below can use a mask.
    std::vector<float> falling (1 << 16);
    for (size_t i = 0; i < falling.size(); ++i)
        falling[i] = 1.0f - (float) i / (float) falling.size();
    size_t pos = 0;
    for (auto _ : state)
    {
        // A new Pass for each 512 samples, as a processed block would have one.
        LookaheadGainComputer::Pass<LookaheadGainComputer::Channels::single> pass (gc, 0.1f);
        float d;
        for (int i = 0; i < 512; ++i)
        {
            benchmark::DoNotOptimize (pass.single (falling[pos], 0.1f, d));
            // The mask works only because the size is a power of two: 65535 + 1 becomes 0.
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
        // The first line reads block before the increment here, so both channels come from the
        // same offset of the source.
        const float* r = source.getReadPointer (1, (block++ % 64) * 512);
        LookaheadGainComputer::Pass<LookaheadGainComputer::Channels::linked> pass (gc, 0.3f);
        for (int i = 0; i < 512; ++i)
        {
            float dL, dR;
            // The gain and both delayed samples are all passed to DoNotOptimize, so none of the
            // outputs can be dropped.
            benchmark::DoNotOptimize (pass.linked (l[i], r[i], 0.3f, dL, dR));
            benchmark::DoNotOptimize (dL);
            benchmark::DoNotOptimize (dR);
        }
    }
    perFrame (state);
}
BENCHMARK (BM_Piece_GainComputerLinked_44k);

// The true-peak detector over one channel, in the pieces the limiter uses.
static void BM_Piece_TruePeakDetector_44k (benchmark::State& state)
{
    juce::AudioBuffer<float> source (1, 512 * 64);
    fillBusySignal (source, 44100.0, 0);
    TruePeakDetector detector (LookaheadGainComputer::truePeakDetectorDelay, LookaheadGainComputer::truePeakBeta);
    // One chunk of output values on the stack, overwritten by every call.
    float values[LookaheadGainComputer::truePeakChunk];
    int block = 0;
    for (auto _ : state)
    {
        const float* x = source.getReadPointer (0, (block++ % 64) * 512);
        // The block is fed in steps of truePeakChunk samples, the size the limiter works in.
        for (int start = 0; start < 512; start += LookaheadGainComputer::truePeakChunk)
        {
            detector.process (x + start, values, LookaheadGainComputer::truePeakChunk);
            benchmark::DoNotOptimize (values[0]);
        }
    }
    perFrame (state);
}
BENCHMARK (BM_Piece_TruePeakDetector_44k);

// The true-peak mode's low-pass over one channel, in the same pieces.
static void BM_Piece_TruePeakLowPass_44k (benchmark::State& state)
{
    juce::AudioBuffer<float> source (1, 512 * 64);
    fillBusySignal (source, 44100.0, 0);
    // The delay, cutoff and beta are the ones the limiter's true-peak mode uses, so the cost is
    // that of the real filter.
    TruePeakLowPass lowPass (LookaheadGainComputer::truePeakFilterDelay, LookaheadGainComputer::truePeakFilterCutoff,
                             LookaheadGainComputer::truePeakFilterBeta);
    float values[LookaheadGainComputer::truePeakChunk];
    int block = 0;
    for (auto _ : state)
    {
        const float* x = source.getReadPointer (0, (block++ % 64) * 512);
        for (int start = 0; start < 512; start += LookaheadGainComputer::truePeakChunk)
        {
            lowPass.process (x + start, values, LookaheadGainComputer::truePeakChunk);
            benchmark::DoNotOptimize (values[0]);
        }
    }
    perFrame (state);
}
BENCHMARK (BM_Piece_TruePeakLowPass_44k);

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
        // Each timed iteration runs one metering block: beginBlock, one Pass over 512 frames, then
        // endBlock.
        meters.beginBlock (false);
        {
            // The inner braces end the Pass's lifetime before endBlock is called.
            OutputMeters::Pass pass (meters);
            for (int i = 0; i < 512; ++i)
                pass.addStereo (0.1f, l[i], r[i]);
        }
        meters.endBlock (512, 1.0f);
    }
    perFrame (state);
}
BENCHMARK (BM_Piece_MetersStereo_44k);

static void runCompressorPiece (benchmark::State& state, Material material)
{
    juce::AudioBuffer<float> source (2, 512 * 64), work (2, 512);
    if (material == Material::drums)
        fillDrumSignal (source, 44100.0);
    else
        fillBusySignal (source, 44100.0, 0);
    // The compressor is taken from a LimiterFilter with the same threshold setting as the chain
    // benchmarks, then prepared on its own and timed alone.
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
        // The block count is stepped after both channels are copied, so both come from the same
        // offset.
        ++block;
        compressor.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    perFrame (state);
}

static void BM_Piece_CompressorStereo_44k (benchmark::State& state) { runCompressorPiece (state, Material::busy); }
static void BM_Piece_CompressorStereo_Drums_44k (benchmark::State& state) { runCompressorPiece (state, Material::drums); }
// Google Benchmark runs the registered benchmarks in this order, so the drum case runs first here.
BENCHMARK (BM_Piece_CompressorStereo_Drums_44k);
BENCHMARK (BM_Piece_CompressorStereo_44k);

// Ends the warning suppression that was opened near the top of the file.
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

int main (int argc, char** argv)
{
    // Sets up the JUCE framework for the processors and editors before any benchmark creates one,
    // and shuts it down when main returns.
    juce::ScopedJuceInitialiser_GUI framework;
    // Parses and removes the benchmark options, such as --benchmark_filter, from the command line
    // before the benchmarks run.
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
