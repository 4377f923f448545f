#include "processor/LimiterFilter.h"
#include "processor/FactoryPresets.h"
#include "processor/HostNotifier.h"
#include "processor/HostParameter.h"
#include "processor/HostQuirks.h"
#include "processor/StateBlock.h"

#include "compressor/CompressorFilter.h"

#include <cmath>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
float load (const std::atomic<float>& v) noexcept
{
    return v.load (std::memory_order_relaxed);
}

} // namespace

LimiterFilter::LimiterFilter()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    const int n = maxLookaheadFor (sampleRate.load (std::memory_order_relaxed));
    maxLookaheadSamples.store (n, std::memory_order_relaxed);
    setLatencySamples (n);
    chain.prepare (getSampleRateInt(), getInverseSampleRate(), n, 512);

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

int LimiterFilter::getLookaheadSamples() const noexcept
{
    return lookaheadFor (getMaxLookaheadSamples(), load (live.lookahead));
}

bool LimiterFilter::onMessageThread() const noexcept
{
    return juce::Thread::getCurrentThreadId() == messageThread.load (std::memory_order_relaxed);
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

// Runs with the window's lock held (when it gave us one): a timer tick is
// either finished or sees the flag down.
void LimiterFilter::notifyEditorOfDeletion() noexcept
{
    if (openEditor != nullptr)
        openEditor->processorDestroyed();
    openEditor = nullptr;
}

void LimiterFilter::setEditorLink (EditorLink* editor, std::shared_ptr<juce::CriticalSection> lock) noexcept
{
    openEditor = editor;
    editorLock = std::move (lock);
    if (editor != nullptr)
        messageThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
}

void LimiterFilter::unlinkEditor (const EditorLink* editor) noexcept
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
    chain.prepare (rateHz, getInverseSampleRate(), n, maximumExpectedSamplesPerBlock);
    chain.getCompressor().prepareToPlay (rate, maximumExpectedSamplesPerBlock);

    // An LV2 host shows the values it hears of, not the ones the plug-in
    // starts with; its wrapper prepares the processor once it listens.
    if (wrapperType == wrapperType_LV2)
        announceAllPending.store (true, std::memory_order_relaxed);
}

void LimiterFilter::announcePendingChanges()
{
    // With no audio running since the last tick, the gain is settled here,
    // so that it follows the window and the host while stopped too.
    const auto blocks = chain.getBlocksStarted();
    if (blocks == blocksAtLastTick)
        if (const auto settled = chain.getOutputGain().trySettle ([this] { return live.gainControls(); }); settled && settled->derived)
            chain.noteDerivedGain();
    blocksAtLastTick = blocks;

    if (announceAllPending.exchange (false, std::memory_order_relaxed))
    {
        chain.takeDerivedGain();
        chain.getOutputGain().announced (getParameter (gainIndex));
        for (int i = 0; i < numHostParameters; ++i)
            sendParamChangeMessageToListeners (i, getParameter (i));
        return;
    }

    if (chain.takeDerivedGain())
    {
        const float gain = getParameter (gainIndex);
        chain.getOutputGain().announced (gain);
        sendParamChangeMessageToListeners (gainIndex, gain);
    }
}

void LimiterFilter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    chain.process (buffer, midi, live.bypassed.load (std::memory_order_relaxed), analysisFeed, getSampleRateInt());
}

void LimiterFilter::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    chain.process (buffer, midi, true, analysisFeed, getSampleRateInt());
}

juce::AudioProcessorParameter* LimiterFilter::getBypassParameter() const
{
    return getParameters()[bypassIndex];
}

//==============================================================================
int LimiterFilter::getNumParameters() { return numHostParameters; }

const juce::String LimiterFilter::getParameterName (int index)
{
    return parameterTable::nameOf (index);
}

float LimiterFilter::getParameter (int index)
{
    return values.get (index);
}

const juce::String LimiterFilter::getParameterText (int index)
{
    switch (index)
    {
        case rmsLeftIndex:
            return OutputMeters::rmsText (true, meters().getSquareSumLeft(), getInverseSampleRate());
        case rmsRightIndex:
            return OutputMeters::rmsText (false, meters().getSquareSumRight(), getInverseSampleRate());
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
            chain.getOutputGain().write (value);
        else
            values.store (index, value);
    }

    // A change message takes a lock, writes to a pipe and allocates: not on
    // an audio thread, where VST3 and LV2 deliver automation. The window
    // polls the flag instead; listeners hear of writes on the message thread.
    noteParameterChange();
}

void LimiterFilter::noteParameterChange()
{
    parameterChanged.store (true, std::memory_order_relaxed);
    if (onMessageThread())
        sendChangeMessage();
}


void LimiterFilter::setTruePeak (bool on)
{
    if (isTruePeak() == on)
        return;
    values.store (truePeakIndex, on ? 1.0f : 0.0f);
    if (onMessageThread())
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
            values.store (index, settings.values[(size_t) index]);
    // Stored as they were kept: the gain is not worked out again from the
    // threshold and the ceiling, so a project or preset sounds as it did.
    if (withGain)
        chain.getOutputGain().restore (settings.values[gainIndex], live.gainControls());
    values.store (truePeakIndex, settings.truePeak ? 1.0f : 0.0f);
}

void LimiterFilter::applySettings (const StoredSettings& settings)
{
    const auto before = getSettings();
    storeSettings (settings, true);
    noteParameterChange();

    if (! onMessageThread())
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
                chain.getOutputGain().announced (after.values[gainIndex]);
            tell (index, after.values[(size_t) index]);
        }
    if (before.truePeak != after.truePeak)
        tell (truePeakIndex, after.truePeak ? 1.0f : 0.0f);
}

//==============================================================================
juce::String LimiterFilter::settingsDocument (const StoredSettings& settings) const
{
    return settings.toDocument (stateBlock::fixedElement (defaultValues));
}

void LimiterFilter::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = stateBlock::fixedElement (defaultValues);

    // The attributes above are fixed; the settings the user made travel in a
    // child element that a reader of the fixed attributes passes over.
    auto* current = xml.createNewChildElement (currentValuesTag);
    const auto settings = getSettings();
    settings.writeTo (*current);
    if (isHostBypassed())
        current->setAttribute (bypassAttribute, 1.0);
    panelSettings.writeTo (xml);
    windowSize.writeTo (xml);
    if (! compareSlots.isUnused())
        compareSlots.writeTo (xml, settings);

    copyXmlToBinary (xml, destData);
}

void LimiterFilter::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = stateBlock::read (data, sizeInBytes);
    if (xml == nullptr)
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
    // Saved playing (or before the bypass was the processor's): playing,
    // unless the format restored a bypass of its own with the state.
    if (StoredSettings::holdsValue (*current, bypassAttribute))
        values.store (bypassIndex, current->getDoubleAttribute (bypassAttribute) == 1.0 ? 1.0f : 0.0f);
    else if (! keepsBypassWithoutStoredOne())
        values.store (bypassIndex, 0.0f);
    noteParameterChange();
    if (onMessageThread())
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
