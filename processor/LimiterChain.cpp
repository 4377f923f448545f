#include "processor/LimiterChain.h"
#include "processor/AbsurdSamples.h"
#include "processor/BlockModes.h"
#include "processor/PreStageBesideMeters.h"

#include "compressor/CompressorFilter.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
float load (const std::atomic<float>& v) noexcept
{
    return v.load (std::memory_order_relaxed);
}

// A switch of the host's bypass fades over 10 ms.
int bypassFadeFor (int sampleRateHz) noexcept
{
    const int samples = (int) ((double) sampleRateHz * 0.01);
    return samples < 1 ? 1 : samples;
}
} // namespace

LimiterChain::LimiterChain (const LiveParameters& liveSettings)
    : settings (liveSettings)
{
    // The compressor pre-stage runs at the limiter's threshold as a hard-knee
    // 10:1 compressor with gain-reduction metering on.
    compressor = std::make_unique<compressor::CompressorFilter>();
    compressor->setParameter (3, load (settings.attack));
    compressor->setParameter (4, load (settings.release));
    compressor->setParameter (0, (float) (1.0 - 0.5 * (double) load (settings.threshold)));
    compressor->setParameter (1, 1.0f);
    compressor->setParameter (14, 1.0f);
}

LimiterChain::~LimiterChain() = default;

int LimiterChain::maxLookaheadFor (int sampleRateHz) noexcept
{
    const auto inFiveMs = (long long) ((double) sampleRateHz * 0.005);
    const auto n = (int) (2 * (inFiveMs / 2));
    return n < 2 ? 2 : n;
}

int LimiterChain::lookaheadFor (int maxLookahead, float lookaheadFraction) noexcept
{
    const float samples = (float) maxLookahead * lookaheadFraction;
    int l = samples < (float) maxLookahead ? (int) samples : maxLookahead;
    l = 2 * (l / 2);
    if (l > maxLookahead)
        l = maxLookahead & ~1;
    return l < 2 ? 2 : l;
}

void LimiterChain::prepare (int sampleRateHz, float inverseSampleRate, int maxLookahead, int maximumBlockSize)
{
    gainComputer.prepare (maxLookahead, lookaheadFor (maxLookahead, load (settings.lookahead)));
    gainRamp.prepare (maxLookahead / 2);
    meters.prepare (sampleRateHz, inverseSampleRate);
    hostBypass.prepare (maxLookahead, bypassFadeFor (sampleRateHz), maximumBlockSize);
}

void LimiterChain::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed,
                            AnalysisFeed& feed, int sampleRateHz) noexcept
{
    const float inputPeak = feed.isAttached() ? AnalysisFeed::peakOf (buffer.getArrayOfReadPointers(), std::min (2, buffer.getNumChannels()), buffer.getNumSamples()) : 0.0f;
    hostBypass.process (buffer, bypassed, [&] (juce::AudioBuffer<float>& audio) { processChain (audio, midi); });
    feedAnalysis (feed, buffer, inputPeak, sampleRateHz);
}

// What the host hears, with the block's deepest gain (limiter and pre-stage
// together, as the needle combines them), for the window's loudness panel.
void LimiterChain::feedAnalysis (AnalysisFeed& analysisFeed, const juce::AudioBuffer<float>& buffer, float inputPeak, int sampleRateHz) noexcept
{
    const int channels = std::min (2, buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    const float reduction = meters.takeBlockReduction();
    if (! analysisFeed.isAttached() || channels < 1)
    {
        analysisFeed.push (nullptr, 0, n, 0, 0.0f, 0.0f, 1.0f);   // counted as unseen
        return;
    }
    const float* const* output = buffer.getArrayOfReadPointers();
    const float compressorGain = compressor->getGR() ? compressor->getGrMeter() : 1.0f;
    analysisFeed.push (output, channels, n, sampleRateHz, inputPeak,
                       AnalysisFeed::peakOf (output, channels, n), (1.0f - reduction) * compressorGain);
}

void LimiterChain::processChain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    boundAbsurdSamples (buffer, absurdSampleBound);

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const bool single = numChannels == 1;

    // The mode is chosen per block, like the link mode. Below
    // lowestTruePeakRateHz() sample peaks are used.
    const bool truePeakMode = settings.truePeak.load (std::memory_order_relaxed) && gainComputer.canRunTruePeak();

    // Settings are taken once per block: a host writes them between blocks,
    // and one value for the whole block lets the loops below be specialised.
    // The threshold and the gain come as a pair (see OutputGain), so the
    // gain is always the one derived for the threshold in use.
    const int q = Dither::wordLengthSelector (load (settings.dither));
    const bool linkOn = settings.stereoLink.load (std::memory_order_relaxed);
    blocksStarted.fetch_add (1, std::memory_order_relaxed);
    const auto gainNow = outputGain.forBlock ([this] { return settings.gainControls(); });
    if (gainNow.derived)
        noteDerivedGain();
    const float thr = blockmodes::linearFor (thresholdCache, gainNow.controls.threshold, [] (float t) { return std::pow (10.0f, -t); });
    const float gainTarget = blockmodes::linearFor (gainCache, gainNow.gain, OutputGain::linearFor);

    // The window takes up the block's mode, link and look-ahead; a link
    // switched on runs unlinked passes until the channels' gains meet.
    using Channels = LookaheadGainComputer::Channels;
    const auto running = gainComputer.moveTo (
        gainComputer.usableLookahead (lookaheadFor (gainComputer.getMaxLookahead(), load (settings.lookahead)), truePeakMode),
        single ? Channels::single : linkOn ? Channels::linked : Channels::unlinked, truePeakMode);
    // With the gain steady the loops multiply by outGain; while it moves, by
    // the ramp's gain for each sample, filled a piece at a time.
    const bool ramping = ! gainRamp.beginBlock (gainTarget, gainComputer.getSmoothing());
    const float outGain = gainRamp.steadyGain();
    float rampGains[LookaheadGainComputer::truePeakChunk];
    meters.beginBlock (single);

    // In true-peak mode the detector runs over a piece of the block before
    // the limiter's loop takes the same piece; otherwise the piece is the
    // whole block, or the ramp's piece while the gain moves.
    const int piece = truePeakMode || ramping ? LookaheadGainComputer::truePeakChunk : std::max (1, numSamples);

    // Linked stereo at a steady gain in sample-peak mode (the common case)
    // runs the pre-stage a piece at a time, its detector beside the meters.
    if (numChannels >= 2 && running == Channels::linked && ! truePeakMode && ! ramping
        && meters.canChainStretchesOf (compressor::CompressorFilter::pieceLength))
    {
        compressor::CompressorFilter::StereoPieces preStage (*compressor, buffer.getWritePointer (0),
                                                             buffer.getWritePointer (1));
        if (preStage.isRunning())
        {
            prestagebesidemeters::runLinked (preStage, gainComputer, meters, ditherStage, buffer.getWritePointer (0),
                                             buffer.getWritePointer (1), numSamples, thr, outGain, q);
            preStage.finish();   // its gain meter is read just below
            meters.endBlock (numSamples, compressor->getGR() ? compressor->getGrMeter() : 1.0f);
            ditherStage.recoverIfNonFinite();
            return;
        }
    }

    compressor->processBlock (buffer, midi);

    if (numChannels == 1)
    {
        float* samples = buffer.getWritePointer (0);
        auto run = [&] (auto tp, auto moving)
        {
            constexpr bool detecting = decltype (tp)::value;
            LookaheadGainComputer::Pass<Channels::single, detecting> limiter (gainComputer, thr);
            OutputMeters::Pass metering (meters);
            const Dither::Steps steps (q);
            DitherState state = ditherStage.ditherLeft;
            for (int start = 0; start < numSamples; start += piece)
            {
                const int n = std::min (piece, numSamples - start);
                float* x = samples + start;
                const float* filtered = gainComputer.getFilteredLeft();
                const float* peaks = gainComputer.getDetectedLeft();
                if constexpr (detecting)
                    gainComputer.detectTruePeaks (x, nullptr, n);
                if constexpr (decltype (moving)::value)
                    gainRamp.fill (rampGains, n);
                for (int i = 0; i < n; ++i)
                {
                    float delayed;
                    float g;
                    if constexpr (detecting)
                        g = limiter.singleTruePeak (x[i], filtered[i], peaks[i], thr, delayed);
                    else
                        g = limiter.single (x[i], thr, delayed);
                    float y = (delayed * (decltype (moving)::value ? rampGains[i] : outGain)) * g;
                    if (q >= 2)
                        y = ditherStage.process (y, state, steps);
                    metering.addSingle (1.0f - g, y);
                    x[i] = y;
                }
            }
            ditherStage.ditherLeft = state;
        };
        blockmodes::withModes (run, truePeakMode, ramping);
    }
    else if (numChannels >= 2)
    {
        float* left = buffer.getWritePointer (0);
        float* right = buffer.getWritePointer (1);
        auto run = [&] (auto linked, auto dithered, auto tp, auto moving)
        {
            constexpr auto channels = decltype (linked)::value ? Channels::linked : Channels::unlinked;
            constexpr bool detecting = decltype (tp)::value;
            LookaheadGainComputer::Pass<channels, detecting> limiter (gainComputer, thr);
            // Copies, like the pass: kept in registers, not reloaded after
            // every store of a sample.
            const Dither::Steps steps (q);
            DitherState stateLeft = ditherStage.ditherLeft, stateRight = ditherStage.ditherRight;

            // The meters follow each stretch as a pass of their own: in one
            // loop with the limiter, the state of both would not fit the
            // registers and would go through memory on every sample.
            // Unlinked, they stay in the limiter's loop. (Moving them once
            // changed the per-channel gains in the last bit: the compiler
            // skipped a rounding in the smoothing, which the gain computer
            // now forces, so the gains no longer depend on this loop's shape.)
            constexpr int stretchLength = 256;
            float reductions[stretchLength];
            std::optional<OutputMeters::Pass> metering;
            if constexpr (! decltype (linked)::value)
                metering.emplace (meters);
            for (int start = 0; start < numSamples; start += piece)
            {
                const int n = std::min (piece, numSamples - start);
                float* xL = left + start;
                float* xR = right + start;
                const float* filteredL = gainComputer.getFilteredLeft();
                const float* filteredR = gainComputer.getFilteredRight();
                const float* peaksL = gainComputer.getDetectedLeft();
                const float* peaksR = gainComputer.getDetectedRight();
                if constexpr (detecting)
                    gainComputer.detectTruePeaks (xL, xR, n);
                if constexpr (decltype (moving)::value)
                    gainRamp.fill (rampGains, n);
                for (int stretch = 0; stretch < n; stretch += stretchLength)
                {
                    const int m = std::min (stretchLength, n - stretch);
                    for (int i = stretch; i < stretch + m; ++i)
                    {
                        float dL, dR, gL, gR, reduction;
                        if constexpr (decltype (linked)::value)
                        {
                            if constexpr (detecting)
                                gL = gR = limiter.linkedTruePeak (xL[i], xR[i], filteredL[i], filteredR[i], peaksL[i], peaksR[i],
                                                                  thr, dL, dR);
                            else
                                gL = gR = limiter.linked (xL[i], xR[i], thr, dL, dR);
                            reduction = 1.0f - gL;
                        }
                        else
                        {
                            if constexpr (detecting)
                                limiter.unlinkedTruePeak (xL[i], xR[i], filteredL[i], filteredR[i], peaksL[i], peaksR[i],
                                                          thr, dL, dR, gL, gR);
                            else
                                limiter.unlinked (xL[i], xR[i], thr, dL, dR, gL, gR);
                            const float rL = 1.0f - gL, rR = 1.0f - gR;
                            reduction = rR > rL ? rR : rL;
                        }
                        const float out = decltype (moving)::value ? rampGains[i] : outGain;
                        float yL = (dL * out) * gL;
                        float yR = (dR * out) * gR;
                        if constexpr (decltype (dithered)::value)
                        {
                            yL = ditherStage.process (yL, stateLeft, steps);
                            yR = ditherStage.process (yR, stateRight, steps);
                        }
                        if constexpr (decltype (linked)::value)
                            reductions[i - stretch] = reduction;
                        else
                            metering->addStereo (reduction, yL, yR);
                        xL[i] = yL;
                        xR[i] = yR;
                    }
                    if constexpr (decltype (linked)::value)
                        meters.addStereoRun (reductions, xL + stretch, xR + stretch, m);
                }
            }
            ditherStage.ditherLeft = stateLeft;
            ditherStage.ditherRight = stateRight;
        };
        blockmodes::withModes (run, running == Channels::linked, q >= 2, truePeakMode, ramping);
    }

    meters.endBlock (numSamples, compressor->getGR() ? compressor->getGrMeter() : 1.0f);
    ditherStage.recoverIfNonFinite();
}

