#include "processor/LimiterFilter.h"
#include "processor/AbsurdSamples.h"
#include "processor/BlockModes.h"
#include "processor/FactoryPresets.h"
#include "processor/HostNotifier.h"
#include "processor/HostParameter.h"
#include "processor/HostQuirks.h"

#include "analysis/LoudnessAnalysis.h"
#include "compressor/CompressorFilter.h"
#include "compressor/StateText.h"
#include "binding/DesktopScale.h"
#include "binding/StandaloneSignals.h"
#include "editor/LimiterEditorComponent.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <limits>
#include <type_traits>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
float flagValue (const std::atomic<bool>& flag) noexcept
{
    return flag.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
}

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

void store (std::atomic<float>& v, float value) noexcept
{
    v.store (value, std::memory_order_relaxed);
}

} // namespace

LimiterFilter::LimiterFilter()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // The compressor pre-stage runs at the limiter's threshold as a hard-knee
    // 10:1 compressor with gain-reduction metering on.
    compressor = std::make_unique<compressor::CompressorFilter>();
    compressor->setParameter (3, load (attack));
    compressor->setParameter (4, load (release));
    compressor->setParameter (0, (float) (1.0 - 0.5 * (double) load (threshold)));
    compressor->setParameter (1, 1.0f);
    compressor->setParameter (14, 1.0f);

    const int n = maxLookaheadFor (sampleRate.load (std::memory_order_relaxed));
    maxLookaheadSamples.store (n, std::memory_order_relaxed);
    setLatencySamples (n);
    prepareBuffers();
    hostBypass.prepare (n, bypassFadeFor (sampleRate.load (std::memory_order_relaxed)), 512);

    for (int i = 0; i < numHostParameters; ++i)
        defaultValues[i] = getParameter (i);
    // What hosts see: the table, the bypass and True Peak, by index.
    for (int i = 0; i < numHostParameters; ++i)
        addParameter (new HostParameter (*this, i));

    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
    {
        if (messageManager->isThisTheMessageThread())
            messageThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
        // Without a message loop (a command-line tool) there is no host to tell.
        hostNotifier = std::make_unique<HostNotifier> ([this] { announcePendingChanges(); });
    }
}

LimiterFilter::~LimiterFilter()
{
    HostNotifier::release (std::move (hostNotifier));

    compressor.reset();

    // The window may outlive the processor: tell it, under its own lock, so
    // that its timer stops reading us. A window closing at this moment on the
    // message thread unlinks itself under the same lock.
    if (const auto lock = editorLock)
    {
        const juce::ScopedLock sl (*lock);
        notifyEditorOfDeletion();
    }
    else
    {
        notifyEditorOfDeletion();
    }
}

int LimiterFilter::maxLookaheadFor (int sampleRateHz) noexcept
{
    const auto inFiveMs = (long long) ((double) sampleRateHz * 0.005);
    const auto n = (int) (2 * (inFiveMs / 2));
    return n < 2 ? 2 : n;
}

int LimiterFilter::lookaheadFor (int maxLookahead, float lookaheadFraction) noexcept
{
    const float samples = (float) maxLookahead * lookaheadFraction;
    int l = samples < (float) maxLookahead ? (int) samples : maxLookahead;
    l = 2 * (l / 2);
    if (l > maxLookahead)
        l = maxLookahead & ~1;
    return l < 2 ? 2 : l;
}

int LimiterFilter::getLookaheadSamples() const noexcept
{
    return lookaheadFor (getMaxLookaheadSamples(), load (lookahead));
}

void LimiterFilter::prepareBuffers()
{
    gainComputer.prepare (getMaxLookaheadSamples(), getLookaheadSamples());
    gainRamp.prepare (getMaxLookaheadSamples() / 2);
    meters.prepare (getSampleRateInt(), getInverseSampleRate());
}

//==============================================================================
const juce::String LimiterFilter::getName() const { return "Veltrane"; }
double LimiterFilter::getTailLengthSeconds() const { return 0.0; }
bool LimiterFilter::acceptsMidi() const { return false; }
bool LimiterFilter::producesMidi() const { return false; }
bool LimiterFilter::hasEditor() const { return true; }
int LimiterFilter::getNumPrograms() { return factoryPresets::count(); }
int LimiterFilter::getCurrentProgram() { return currentProgram.load (std::memory_order_relaxed); }
const juce::String LimiterFilter::getProgramName (int index) { return factoryPresets::nameOf (index); }

// Hosts call this from their message thread, some from elsewhere; either way
// the program moves the settings as the knobs do.
void LimiterFilter::setCurrentProgram (int index)
{
    if (index < 0 || index >= factoryPresets::count())
        return;
    currentProgram.store (index, std::memory_order_relaxed);
    applySettings (factoryPresets::settingsOf (index, getFreshSettings()));
}
void LimiterFilter::changeProgramName (int, const juce::String&) {}
void LimiterFilter::releaseResources() {}

const juce::String LimiterFilter::getInputChannelName (int channelIndex) const { return juce::String (channelIndex + 1); }
const juce::String LimiterFilter::getOutputChannelName (int channelIndex) const { return juce::String (channelIndex + 1); }
bool LimiterFilter::isInputChannelStereoPair (int) const { return true; }
bool LimiterFilter::isOutputChannelStereoPair (int) const { return true; }

juce::AudioProcessorEditor* LimiterFilter::createEditor()
{
    // The window registers itself and its lock with setEditorLink.
    auto* editor = new LimiterEditorComponent (*this);
    openEditor = editor;
    return editor;
}

// Runs with the window's lock held (when it gave us one): a timer tick is
// either finished or sees the flag down.
void LimiterFilter::notifyEditorOfDeletion() noexcept
{
    if (openEditor != nullptr)
        openEditor->processorDestroyed();
    openEditor = nullptr;
}

void LimiterFilter::setEditorLink (LimiterEditorComponent* editor, std::shared_ptr<juce::CriticalSection> lock) noexcept
{
    openEditor = editor;
    editorLock = std::move (lock);
    if (editor != nullptr)
        messageThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
}

void LimiterFilter::unlinkEditor (const LimiterEditorComponent* editor) noexcept
{
    if (openEditor == editor)
        openEditor = nullptr;
}

//==============================================================================
void LimiterFilter::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // Hosts have been seen passing 0 or nonsense before a device is open.
    double rate = newSampleRate;
    if (! (rate >= 1.0) || rate > 4.0e6)
        rate = rate > 4.0e6 ? 4.0e6 : 44100.0;

    const int rateHz = (int) rate;
    const int n = maxLookaheadFor (rateHz);
    sampleRate.store (rateHz, std::memory_order_relaxed);
    inverseSampleRate.store ((float) (1.0 / (double) rateHz), std::memory_order_relaxed);
    maxLookaheadSamples.store (n, std::memory_order_relaxed);
    setLatencySamples (n);
    prepareBuffers();
    hostBypass.prepare (n, bypassFadeFor (rateHz), maximumExpectedSamplesPerBlock);

    compressor->prepareToPlay (rate, maximumExpectedSamplesPerBlock);

    // An LV2 host shows the values it hears of, not the ones the plug-in
    // starts with; its wrapper prepares the processor once it listens.
    if (wrapperType == wrapperType_LV2)
        announceAllPending.store (true, std::memory_order_relaxed);
}

void LimiterFilter::announcePendingChanges()
{
    // With no audio running since the last tick, the gain is settled here,
    // so that it follows the window and the host while stopped too.
    const auto blocks = blocksStarted.load (std::memory_order_relaxed);
    if (blocks == blocksAtLastTick)
        if (const auto settled = outputGain.trySettle ([this] { return gainControls(); }); settled && settled->derived)
            gainChangePending.store (true, std::memory_order_relaxed);
    blocksAtLastTick = blocks;

    if (announceAllPending.exchange (false, std::memory_order_relaxed))
    {
        gainChangePending.store (false, std::memory_order_relaxed);
        outputGain.announced (getParameter (gainIndex));
        for (int i = 0; i < numHostParameters; ++i)
            sendParamChangeMessageToListeners (i, getParameter (i));
        return;
    }

    if (gainChangePending.exchange (false, std::memory_order_relaxed))
    {
        const float gain = getParameter (gainIndex);
        outputGain.announced (gain);
        sendParamChangeMessageToListeners (gainIndex, gain);
    }
}

void LimiterFilter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const float inputPeak = analysisFeed.isAttached() ? AnalysisFeed::peakOf (buffer.getArrayOfReadPointers(), std::min (2, buffer.getNumChannels()), buffer.getNumSamples()) : 0.0f;
    hostBypass.process (buffer, bypassed.load (std::memory_order_relaxed),
                        [&] (juce::AudioBuffer<float>& audio) { processChain (audio, midi); });
    feedAnalysis (buffer, inputPeak);
}

juce::AudioProcessorParameter* LimiterFilter::getBypassParameter() const
{
    return getParameters()[bypassIndex];
}

void LimiterFilter::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const float inputPeak = analysisFeed.isAttached() ? AnalysisFeed::peakOf (buffer.getArrayOfReadPointers(), std::min (2, buffer.getNumChannels()), buffer.getNumSamples()) : 0.0f;
    hostBypass.process (buffer, true, [&] (juce::AudioBuffer<float>& audio) { processChain (audio, midi); });
    feedAnalysis (buffer, inputPeak);
}

// What the host hears, with the block's deepest gain (limiter and pre-stage
// together, as the needle combines them), for the window's loudness panel.
void LimiterFilter::feedAnalysis (const juce::AudioBuffer<float>& buffer, float inputPeak) noexcept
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
    analysisFeed.push (output, channels, n, getSampleRateInt(), inputPeak,
                       AnalysisFeed::peakOf (output, channels, n), (1.0f - reduction) * compressorGain);
}

LoudnessAnalysis& LimiterFilter::getLoudnessAnalysis()
{
    if (loudnessAnalysis == nullptr)
        loudnessAnalysis = std::make_unique<LoudnessAnalysis>();
    return *loudnessAnalysis;
}

void LimiterFilter::processChain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    boundAbsurdSamples (buffer, absurdSampleBound);
    compressor->processBlock (buffer, midi);

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const bool single = numChannels == 1;

    // The mode is chosen per block, like the link mode. Below
    // lowestTruePeakRateHz() sample peaks are used.
    const bool truePeakMode = truePeak.load (std::memory_order_relaxed) && gainComputer.canRunTruePeak();

    // Settings are taken once per block: a host writes them between blocks,
    // and one value for the whole block lets the loops below be specialised.
    // The threshold and the gain come as a pair (see OutputGain), so the
    // gain is always the one derived for the threshold in use.
    const int q = Dither::wordLengthSelector (load (dither));
    const bool linkOn = stereoLink.load (std::memory_order_relaxed);
    blocksStarted.fetch_add (1, std::memory_order_relaxed);
    const auto gainNow = outputGain.forBlock ([this] { return gainControls(); });
    if (gainNow.derived)
        gainChangePending.store (true, std::memory_order_relaxed);
    const float thr = blockmodes::linearFor (thresholdCache, gainNow.controls.threshold, [] (float t) { return std::pow (10.0f, -t); });
    const float gainTarget = blockmodes::linearFor (gainCache, gainNow.gain, OutputGain::linearFor);

    // The window takes up the block's mode, link and look-ahead; a link
    // switched on runs unlinked passes until the channels' gains meet.
    using Channels = LookaheadGainComputer::Channels;
    const auto running = gainComputer.moveTo (
        gainComputer.usableLookahead (lookaheadFor (gainComputer.getMaxLookahead(), load (lookahead)), truePeakMode),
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

//==============================================================================
int LimiterFilter::getNumParameters() { return numHostParameters; }

const juce::String LimiterFilter::getParameterName (int index)
{
    return parameterTable::nameOf (index);
}

float LimiterFilter::getParameter (int index)
{
    switch (index)
    {
        case thresholdIndex:   return load (threshold);
        case gainIndex:        return outputGain.current (gainControls());
        case saturationIndex:  return flagValue (saturation);
        case satStrengthIndex: return load (satStrength);
        case rmsIndex:         return meters.getRmsValue();
        case peakIndex:        return meters.getPeakValue();
        case grIndex:          return meters.getGrValue();
        case autoGainIndex:    return flagValue (autoGain);
        case ditherIndex:      return load (dither);
        case rmsLeftIndex:     return meters.getRmsLeft();
        case rmsRightIndex:    return meters.getRmsRight();
        case modeIndex:        return load (mode);
        case wichtigIndex:     return load (wichtig);
        case attackIndex:      return load (attack);
        case releaseIndex:     return load (release);
        case ceilingIndex:     return load (ceiling);
        case advancedIndex:    return flagValue (advanced);
        case stereoLinkIndex:  return flagValue (stereoLink);
        case lookaheadIndex:   return load (lookahead);
        case bypassIndex:      return flagValue (bypassed);
        case truePeakIndex:    return flagValue (truePeak);
        default:               return 0.0f;
    }
}

const juce::String LimiterFilter::getParameterText (int index)
{
    switch (index)
    {
        case rmsLeftIndex:
            return OutputMeters::rmsText (true, meters.getSquareSumLeft(), getInverseSampleRate());
        case rmsRightIndex:
            return OutputMeters::rmsText (false, meters.getSquareSumRight(), getInverseSampleRate());
        default:
            return parameterTable::textFor (index, getParameter (index));
    }
}

bool LimiterFilter::isParameterAutomatable (int index) const
{
    return parameterTable::isAutomatable (index);
}

juce::AudioProcessorParameter::Category LimiterFilter::getParameterCategory (int index) const
{
    return parameterTable::categoryOf (index);
}

juce::String LimiterFilter::getParameterID (int index)
{
    return parameterTable::identifierOf (index);
}

float LimiterFilter::getParameterDefaultValue (int index)
{
    return index >= 0 && index < numHostParameters ? defaultValues[index] : 0.0f;
}

void LimiterFilter::setParameter (int index, float value)
{
    // A NaN from a host or a damaged project changes nothing. A Gain write
    // that is the host echoing a derived gain back is not the host's own.
    if (! std::isnan (value))
    {
        if (index == gainIndex)
            outputGain.write (value);
        else
            storeParameter (index, value);
    }

    // A change message takes a lock, writes to a pipe and allocates: not on
    // an audio thread, where VST3 and LV2 deliver automation. The window
    // polls the flag instead; listeners hear of writes on the message thread.
    noteParameterChange();
}

OutputGain::Controls LimiterFilter::gainControls() const noexcept
{
    return { load (threshold), load (ceiling), autoGain.load (std::memory_order_relaxed) };
}

void LimiterFilter::noteParameterChange()
{
    parameterChanged.store (true, std::memory_order_relaxed);
    if (juce::Thread::getCurrentThreadId() == messageThread.load (std::memory_order_relaxed))
        sendChangeMessage();
}

// The pre-stage takes its three settings without its writer lock (this may
// be the audio thread) and works out what they mean at its next block.
void LimiterFilter::storeParameter (int index, float value) noexcept
{
    switch (index)
    {
        case thresholdIndex:
            store (threshold, value);
            compressor->setParameterWithoutLock (compressor::CompressorFilter::thresholdIndex,
                                                 (float) (1.0 - 0.5 * (double) value));
            break;
        case saturationIndex: saturation.store (value == 1.0f, std::memory_order_relaxed); break;
        case satStrengthIndex: store (satStrength, value); break;
        case rmsIndex:        meters.setRmsValue (value); break;
        case peakIndex:       meters.setPeakValue (value); break;
        case grIndex:         meters.setGrValue (value); break;
        case autoGainIndex:   autoGain.store (value == 1.0f, std::memory_order_relaxed); break;
        case ditherIndex:     store (dither, value); break;
        case rmsLeftIndex:    meters.setRmsLeft (value); break;
        case rmsRightIndex:   meters.setRmsRight (value); break;
        case modeIndex:       store (mode, value); break;
        case wichtigIndex:    store (wichtig, value); break;
        case attackIndex:
            store (attack, value);
            compressor->setParameterWithoutLock (compressor::CompressorFilter::attackIndex, value);
            break;
        case releaseIndex:
            store (release, value);
            compressor->setParameterWithoutLock (compressor::CompressorFilter::releaseIndex, value);
            break;
        case ceilingIndex:    store (ceiling, value); break;
        case advancedIndex:   advanced.store (value == 1.0f, std::memory_order_relaxed); break;
        case stereoLinkIndex: stereoLink.store (value == 1.0f, std::memory_order_relaxed); break;
        case lookaheadIndex:
            // The audio thread works the new length out and takes it up
            // before its next block, so no block ever runs on a
            // half-changed line.
            store (lookahead, (double) value < 0.2 ? 0.2f : value);
            break;
        case bypassIndex:     bypassed.store (value >= 0.5f, std::memory_order_relaxed); break;
        // The audio thread finds the new mode at its next block and changes
        // over as the gain computer does for the window's switch.
        case truePeakIndex:   truePeak.store (value >= 0.5f, std::memory_order_relaxed); break;
        default:
            break;
    }
}

void LimiterFilter::setTruePeak (bool on)
{
    if (isTruePeak() == on)
        return;
    storeParameter (truePeakIndex, on ? 1.0f : 0.0f);
    if (juce::Thread::getCurrentThreadId() == messageThread.load (std::memory_order_relaxed))
        sendParamChangeMessageToListeners (truePeakIndex, on ? 1.0f : 0.0f);
    noteParameterChange();
}

StoredSettings LimiterFilter::getSettings()
{
    StoredSettings s;
    for (int index : StoredSettings::storedParameters)
        s.values[(size_t) index] = getParameter (index);
    s.truePeak = isTruePeak();
    return s;
}

StoredSettings LimiterFilter::getFreshSettings() const
{
    StoredSettings s;
    for (int index : StoredSettings::storedParameters)
        s.values[(size_t) index] = defaultValues[index];
    s.truePeak = defaultValues[truePeakIndex] == 1.0f;
    return s;
}

void LimiterFilter::storeSettings (const StoredSettings& settings, bool withGain)
{
    for (int index : StoredSettings::storedParameters)
        if (index != gainIndex)
            storeParameter (index, settings.values[(size_t) index]);
    // Stored as they were kept: the gain is not worked out again from the
    // threshold and the ceiling, so a project or preset sounds as it did.
    if (withGain)
        outputGain.restore (settings.values[gainIndex], gainControls());
    storeParameter (truePeakIndex, settings.truePeak ? 1.0f : 0.0f);
}

void LimiterFilter::applySettings (const StoredSettings& settings)
{
    const auto before = getSettings();
    storeSettings (settings, true);
    noteParameterChange();

    if (juce::Thread::getCurrentThreadId() != messageThread.load (std::memory_order_relaxed))
    {
        announceAllPending.store (true, std::memory_order_relaxed);
        return;
    }
    const auto after = getSettings();
    auto tell = [this] (int index, float value)
    {
        beginParameterChangeGesture (index);
        sendParamChangeMessageToListeners (index, value);
        endParameterChangeGesture (index);
    };
    for (int index : StoredSettings::storedParameters)
        if (before.values[(size_t) index] != after.values[(size_t) index])
        {
            if (index == gainIndex)
                outputGain.announced (after.values[gainIndex]);
            tell (index, after.values[(size_t) index]);
        }
    if (before.truePeak != after.truePeak)
        tell (truePeakIndex, after.truePeak ? 1.0f : 0.0f);
}

//==============================================================================
juce::XmlElement LimiterFilter::fixedStateElement() const
{
    juce::XmlElement xml (stateTag);
    xml.setAttribute ("pluginVersion", 1);
    xml.setAttribute ("gain", (double) defaultValues[gainIndex]);
    xml.setAttribute ("threshold", (double) defaultValues[thresholdIndex]);
    xml.setAttribute ("AutoGain", (double) defaultValues[autoGainIndex]);
    xml.setAttribute ("saturation", (double) defaultValues[saturationIndex]);
    xml.setAttribute ("satstrength", (double) defaultValues[satStrengthIndex]);
    xml.setAttribute ("dither", (double) defaultValues[ditherIndex]);
    xml.setAttribute ("attack", (double) defaultValues[attackIndex]);
    xml.setAttribute ("release", (double) defaultValues[releaseIndex]);
    xml.setAttribute ("peakhold", (double) defaultValues[peakIndex]);
    xml.setAttribute ("mode", (double) defaultValues[modeIndex]);
    xml.setAttribute ("ceiling", (double) defaultValues[ceilingIndex]);
    xml.setAttribute ("advanced", (double) defaultValues[advancedIndex]);
    xml.setAttribute ("stereolink", (double) defaultValues[stereoLinkIndex]);
    xml.setAttribute ("lookahead", (double) defaultValues[lookaheadIndex]);
    return xml;
}

juce::String LimiterFilter::settingsDocument (const StoredSettings& settings) const
{
    return settings.toDocument (fixedStateElement());
}

void LimiterFilter::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = fixedStateElement();

    // The attributes above are fixed; the settings the user made travel in a
    // child element that a reader of the fixed attributes passes over.
    auto* current = xml.createNewChildElement (currentValuesTag);
    const auto live = getSettings();
    live.writeTo (*current);
    if (isHostBypassed())
        current->setAttribute (bypassAttribute, 1.0);
    panelSettings.writeTo (xml);
    windowSize.writeTo (xml);
    if (! compareSlots.isUnused())
        compareSlots.writeTo (xml, live);

    copyXmlToBinary (xml, destData);
}

void LimiterFilter::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's block: a magic number, the text length and the text.
    // The text goes through the same guarded parser as the pre-stage's: the
    // framework's own parser can loop for ever on invalid UTF-8.
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return;

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    const int length = std::min (sizeInBytes - 8, storedLength);
    if (length <= 0)
        return;

    const auto xml = compressor::parseStateText (bytes + 8, length);
    if (xml == nullptr || ! xml->hasTagName (stateTag))
        return;

    // The window's panel: closed when the state predates it.
    panelSettings.readFrom (*xml);
    windowSize.readFrom (*xml);

    // An older project has no current values: the host's own parameter
    // storage restores them, and the fixed defaults are not applied.
    const auto* current = xml->getChildByName (currentValuesTag);
    if (current == nullptr)
        return;

    // A value missing or damaged keeps what the processor holds; a state
    // without a Gain leaves the gain to follow what it does restore.
    const auto restored = StoredSettings::readFrom (*current, getSettings());
    storeSettings (restored, StoredSettings::holdsValue (*current, gainIndex));
    compareSlots.readFrom (*xml, getFreshSettings());
    // Saved playing (or before the bypass was the processor's): playing.
    storeParameter (bypassIndex, StoredSettings::holdsValue (*current, bypassAttribute)
                                     && current->getDoubleAttribute (bypassAttribute) == 1.0 ? 1.0f : 0.0f);
    noteParameterChange();
    if (juce::Thread::getCurrentThreadId() == messageThread.load (std::memory_order_relaxed))
        sendParamChangeMessageToListeners (truePeakIndex, restored.truePeak ? 1.0f : 0.0f);

    // The LV2 wrapper does not tell its host what a restored state holds.
    if (wrapperType == wrapperType_LV2)
        announceAllPending.store (true, std::memory_order_relaxed);
}

bool LimiterFilter::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty())
        return false;

    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.getMainOutputChannelSet();
    if (in != out)
        return false;

    // Ardour's VST3 host (7.x) asks for mono on a mono track with strict
    // I/O but goes on passing the two channels the bus had when it was
    // loaded; the framework's VST3 wrapper refuses such blocks and outputs
    // silence. Declined there, the bus stays stereo and the host's channels
    // fit: it feeds the track to the first input and takes the first output.
    const int channels = in.size();
    if (channels == 1 && wrapperType == wrapperType_VST3 && hostQuirks::hostIsArdour())
        return false;
    return channels == 1 || channels == 2;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
    {
        quitCleanlyOnSignals();
        // Before the app's window is laid out.
        followDesktopScale();
    }
    return new LimiterFilter();
}
