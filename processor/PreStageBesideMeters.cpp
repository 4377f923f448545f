#include "processor/PreStageBesideMeters.h"

#include <algorithm>

namespace
{
// On x86-64 GCC builds this for AVX2 too (a blend in one instruction, no
// register copies), and the loader picks the build for the processor; the
// arithmetic is the same on both.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
 #define VELTRANE_BESIDE_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define VELTRANE_BESIDE_CLONES
#endif

VELTRANE_BESIDE_CLONES
float detectBeside (compressor::CompressorFilter::StereoDetector& detector, const float* key0, const float* key1,
                    int n, float* envelopes, OutputMeters::StereoChain::State& meters) noexcept
{
    // Copies, kept in registers: the stores of envelopes and squares cannot
    // touch them.
    auto d = detector;
    auto m = meters;
    float highest = 0.0f;
    const int both = std::min (n, m.n - m.k);
    int i = 0;

    for (; i < both; ++i)
    {
        const float env = d.step (key0[i], key1[i]);
        envelopes[i] = env;
        highest = env > highest ? env : highest;
        m.step();
    }

    for (; i < n; ++i)
    {
        const float env = d.step (key0[i], key1[i]);
        envelopes[i] = env;
        highest = env > highest ? env : highest;
    }

    while (m.pending())
        m.step();

    detector = d;
    meters = m;
    return highest;
}

// The gain computer's pass must be inlined whole: a call to any of its
// members would put its state in memory, adding a store and a load to the
// running sums and maxima on every sample. Its own translation unit keeps
// the compiler's growth limits from leaving the pass out of line in the
// chain's other loops too.
template <bool dithered>
__attribute__ ((flatten))
void runLinkedPieces (compressor::CompressorFilter::StereoPieces& preStage, LookaheadGainComputer& gainComputer,
                      OutputMeters& meters, Dither& dither, float* left, float* right, int numSamples, float thr,
                      float outGain, int q) noexcept
{
    constexpr int pieceLength = compressor::CompressorFilter::pieceLength;
    LookaheadGainComputer::Pass<LookaheadGainComputer::Channels::linked, false> limiter (gainComputer, thr);
    const Dither::Steps steps (q);
    DitherState stateLeft = dither.ditherLeft, stateRight = dither.ditherRight;
    OutputMeters::StereoChain metering (meters);
    alignas (16) float envelopes[pieceLength];
    float reductions[pieceLength];

    float highest = detectBeside (preStage.detector, left, right, std::min (pieceLength, numSamples), envelopes,
                                  metering.state);
    for (int start = 0; start < numSamples; start += pieceLength)
    {
        const int n = std::min (pieceLength, numSamples - start);
        preStage.apply (start, n, envelopes, highest);

        float* const xL = left + start;
        float* const xR = right + start;
        for (int i = 0; i < n; ++i)
        {
            float dL, dR;
            const float g = limiter.linked (xL[i], xR[i], thr, dL, dR);
            float yL = (dL * outGain) * g;
            float yR = (dR * outGain) * g;
            if constexpr (dithered)
            {
                yL = dither.process (yL, stateLeft, steps);
                yR = dither.process (yR, stateRight, steps);
            }
            reductions[i] = 1.0f - g;
            xL[i] = yL;
            xR[i] = yR;
        }
        metering.take (reductions, xL, xR, n);

        const int next = start + pieceLength;
        if (next < numSamples)
            highest = detectBeside (preStage.detector, left + next, right + next, std::min (pieceLength, numSamples - next),
                                    envelopes, metering.state);
    }
    metering.finish();
    dither.ditherLeft = stateLeft;
    dither.ditherRight = stateRight;
}
} // namespace

void prestagebesidemeters::runLinked (compressor::CompressorFilter::StereoPieces& preStage,
                                      LookaheadGainComputer& gainComputer, OutputMeters& meters, Dither& dither,
                                      float* left, float* right, int numSamples, float thr, float outGain, int q) noexcept
{
    if (q >= 2)
        runLinkedPieces<true> (preStage, gainComputer, meters, dither, left, right, numSamples, thr, outGain, q);
    else
        runLinkedPieces<false> (preStage, gainComputer, meters, dither, left, right, numSamples, thr, outGain, q);
}

float prestagebesidemeters::detect (compressor::CompressorFilter::StereoDetector& detector, const float* key0,
                                    const float* key1, int n, float* envelopes, OutputMeters::StereoChain& meters) noexcept
{
    return detectBeside (detector, key0, key1, n, envelopes, meters.state);
}
