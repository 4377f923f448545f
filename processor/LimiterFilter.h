#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <memory>
#include <optional>

#include "processor/AnalysisFeed.h"
#include "processor/CompareSlots.h"
#include "processor/EditorLink.h"
#include "processor/LimiterChain.h"
#include "processor/LiveParameters.h"
#include "processor/PanelSettings.h"
#include "processor/ParameterTable.h"
#include "processor/ParameterValues.h"
#include "processor/StateBlock.h"
#include "processor/StoredSettings.h"
#include "processor/WindowSizeSetting.h"

namespace compressor { class CompressorFilter; }
class HostNotifier;
class LoudnessAnalysis;

// The plug-in's audio processor: a 10:1 compressor pre-stage, then the
// look-ahead gain computer, the output gain, optional dither and the meters
// (the LimiterChain), behind the framework's processor interface.
//
// Every control and read-out goes through the framework's index-based
// parameter interface: the table's 19 normalised floats, then the host's
// Bypass (19) and True Peak (20), each published to hosts as a
// HostParameter. Values shared with other threads are relaxed atomics;
// processBlock allocates nothing and takes no lock.
class LimiterFilter : public juce::AudioProcessor,
                      public juce::ChangeBroadcaster
{
public:
    enum ParameterIndex
    {
        thresholdIndex = 0,
        gainIndex = 1,
        saturationIndex = 2,
        satStrengthIndex = 3,
        rmsIndex = 4,
        peakIndex = 5,
        grIndex = 6,
        autoGainIndex = 7,
        ditherIndex = 8,
        rmsLeftIndex = 9,
        rmsRightIndex = 10,
        modeIndex = 11,
        wichtigIndex = 12,
        attackIndex = 13,
        releaseIndex = 14,
        ceilingIndex = 15,
        advancedIndex = 16,
        stereoLinkIndex = 17,
        lookaheadIndex = 18,
        // The table: settings and meters, as projects have always stored them.
        numParameters = 19,
        // The host's bypass, processor-owned so that it keeps the VST3 number
        // (19) hosts have stored its automation under while parameters follow it.
        bypassIndex = 19,
        // The limiter's mode (see setTruePeak), a host parameter like any other.
        truePeakIndex = 20,
        numHostParameters = 21
    };
    static_assert ((int) numParameters == (int) parameterTable::tableSize
                   && (int) truePeakIndex == (int) parameterTable::truePeakIndex
                   && (int) numHostParameters == (int) parameterTable::numHostParameters);

    LimiterFilter();
    ~LimiterFilter() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    // The host's bypass: the input delayed by the reported latency, with a
    // short fade at each switch.
    using juce::AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    // Defined with the window (editor/), which the processor does not know.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    // Parameter 19: VST3 marks it as the host's bypass; the LV2 wrapper sets
    // it from its enable port before each block.
    juce::AudioProcessorParameter* getBypassParameter() const override;

    // The index-based parameter interface is how hosts, the window and the
    // state block all address this processor's values.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    using juce::AudioProcessor::getParameterName;
    using juce::AudioProcessor::getParameterText;
    int getNumParameters() override;
    const juce::String getParameterName (int index) override;
    float getParameter (int index) override;
    const juce::String getParameterText (int index) override;
    float getParameterDefaultValue (int index) override;
    // Threshold, Ceiling and AutoGain also set Gain, which the audio thread
    // works out at its next block (see OutputGain.h) and tells the host of
    // from the message thread.
    void setParameter (int index, float value) override;
    juce::String getParameterID (int index) override;
    // The meters are read-only outputs, and they and the parameters that
    // nothing uses are kept out of hosts' automation.
    bool isParameterAutomatable (int index) const override;
    juce::AudioProcessorParameter::Category getParameterCategory (int index) const override;
    const juce::String getInputChannelName (int channelIndex) const override;
    const juce::String getOutputChannelName (int channelIndex) const override;
    bool isInputChannelStereoPair (int index) const override;
    bool isOutputChannelStereoPair (int index) const override;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    // Sizes: N (delay-line length and reported latency) and L (look-ahead in
    // use). L is what the last parameter write asked for; the audio thread
    // takes it up before its next block.
    int getMaxLookaheadSamples() const noexcept { return maxLookaheadSamples.load (std::memory_order_relaxed); }
    int getLookaheadSamples() const noexcept;
    int getSampleRateInt() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    float getInverseSampleRate() const noexcept { return inverseSampleRate.load (std::memory_order_relaxed); }

    // True-peak mode: the limiter holds the reconstructed waveform's peaks,
    // not only the samples', under the ceiling. Off by default. Parameter 20
    // and this call store the same switch, which the audio thread takes up at
    // its next block through the gain computer's own change of mode, so a
    // host's automation, a preset and the window all switch it the same way.
    // Any thread; on the message thread listening hosts hear of it.
    void setTruePeak (bool on);
    bool isTruePeak() const noexcept { return live.truePeak.load (std::memory_order_relaxed); }
    // The lowest sample rate at which the mode holds true peaks: the 5 ms
    // must take the detector's delay and the shortest look-ahead the mode
    // runs with. Below it the mode limits sample peaks (see
    // LookaheadGainComputer::canRunTruePeak); 5 ms is a 200th of a second.
    static constexpr int lowestTruePeakRateHz() noexcept
    {
        return 200 * ((LookaheadGainComputer::truePeakDelay + LookaheadGainComputer::shortestTruePeakLookahead + 1) & ~1);
    }

    bool isHostBypassed() const noexcept { return live.bypassed.load (std::memory_order_relaxed); }

    // The settings a user keeps (presets, A/B, undo): the stored parameters
    // and the true-peak switch, as they are now, and as a fresh processor
    // has them (program 0).
    StoredSettings getSettings();
    StoredSettings getFreshSettings() const;
    // Moves to the given settings the way the knobs do: each value stored
    // for the audio thread to take up at its next block (the gain and the
    // look-ahead glide, the mode changes through the gain computer), the
    // gain as the settings hold it rather than worked out again. On the
    // message thread hosts hear of every value that changed, as one gesture
    // each; elsewhere the host notifier tells them. Not the audio thread.
    void applySettings (const StoredSettings& settings);
    // The text of a preset file holding these settings: a state block's
    // element, with the fixed attributes every state carries.
    juce::String settingsDocument (const StoredSettings& settings) const;
    // The window's A/B slots, saved with the project.
    CompareSlots& getCompareSlots() noexcept { return compareSlots; }

    // Read-only views for the tools and tests.
    const OutputMeters& getMeters() const noexcept { return chain.getMeters(); }
    const LookaheadGainComputer& getGainComputer() const noexcept { return chain.getGainComputer(); }
    compressor::CompressorFilter& getCompressor() noexcept { return chain.getCompressor(); }

    // The window's loudness panel: its saved settings, the feed the audio
    // thread writes each block into while a panel is attached, and the
    // analysis that reads it. The analysis belongs to the processor so that
    // its integrated loudness survives the window being closed and opened
    // again; it is made on first use and used on the message thread only.
    PanelSettings& getPanelSettings() noexcept { return panelSettings; }
    // The window's size as the user left it, kept with the project.
    WindowSizeSetting& getWindowSize() noexcept { return windowSize; }
    AnalysisFeed& getAnalysisFeed() noexcept { return analysisFeed; }
    // Defined with the analysis (analysis/), which the processor only keeps.
    LoudnessAnalysis& getLoudnessAnalysis();

    // Editor link. The editor registers the lock that guards its timer, and
    // unlinks itself under that lock when it goes before the processor; the
    // processor keeps its share of the lock, so that its destructor can take
    // it even when the window is being destroyed at the same moment. The
    // window is created on the message thread, which is noted here.
    void setEditorLink (EditorLink* editor, std::shared_ptr<juce::CriticalSection> lock) noexcept;
    void unlinkEditor (const EditorLink* editor) noexcept;
    EditorLink* getOpenEditor() const noexcept { return openEditor; }

    // True once after any parameter write: the window polls this on its
    // timer to follow host automation, which may arrive on the audio thread
    // where no change message can be sent.
    bool takeParameterChange() noexcept { return parameterChanged.exchange (false, std::memory_order_relaxed); }

    // N for a sample rate, and L for N and a look-ahead fraction (see
    // LimiterChain).
    static int maxLookaheadFor (int sampleRateHz) noexcept { return LimiterChain::maxLookaheadFor (sampleRateHz); }
    static int lookaheadFor (int maxLookahead, float lookaheadFraction) noexcept
    {
        return LimiterChain::lookaheadFor (maxLookahead, lookaheadFraction);
    }

    // The state element's tag, and the child that carries the current values.
    static constexpr const char* stateTag = stateBlock::tag;
    static constexpr const char* currentValuesTag = stateBlock::currentValuesTag;
    static constexpr const char* truePeakAttribute = StoredSettings::truePeakAttribute;
    // Written only while on, so a state saved playing is what it always was.
    static constexpr const char* bypassAttribute = "Bypass";

    // Tells listening hosts, on the message thread, of values the processor
    // changed itself: a Gain set from the auto-gain rule, and (LV2) every
    // value after instantiation and after a state was restored. While no
    // audio runs it also settles the Gain. Runs from a timer; public so that
    // a test can run it without waiting.
    void announcePendingChanges();

    static constexpr float absurdSampleBound = LimiterChain::absurdSampleBound;

protected:
    // Whether a restored state that holds no bypass leaves the bypass as it
    // is, rather than playing: where the plug-in format keeps a bypass of its
    // own with the state and has just restored it.
    virtual bool keepsBypassWithoutStoredOne() const noexcept { return false; }

private:
    // Raises the flag the window polls, and sends a change message when on
    // the message thread.
    void noteParameterChange();
    void notifyEditorOfDeletion() noexcept;
    bool onMessageThread() const noexcept;
    OutputMeters& meters() noexcept { return chain.getMeters(); }
    // Stores every value of `settings`; the gain only when `withGain`.
    void storeSettings (const StoredSettings& settings, bool withGain);

    // The settings (relaxed atomics: written by any host thread), and the
    // chain that takes them up at each block.
    LiveParameters live;
    LimiterChain chain { live };
    ParameterValues values { live, chain };
    std::atomic<int> currentProgram { 0 };

    // Rewritten by prepareToPlay while host threads may read them. L is not
    // kept here: a parameter write stores only the fraction, and the audio
    // thread works L out against the N it was prepared with, so a write
    // racing a re-preparation cannot leave a length from another rate.
    std::atomic<int> sampleRate { 44100 };
    std::atomic<float> inverseSampleRate { 1.0f / 44100.0f };
    std::atomic<int> maxLookaheadSamples { 220 };
    float defaultValues[numHostParameters] {};

    PanelSettings panelSettings;
    WindowSizeSetting windowSize;
    CompareSlots compareSlots;
    AnalysisFeed analysisFeed;
    // Made and deleted by the analysis code, which the processor only keeps.
    std::unique_ptr<LoudnessAnalysis, void (*) (LoudnessAnalysis*)> loudnessAnalysis { nullptr, nullptr };

    EditorLink* openEditor = nullptr;
    std::shared_ptr<juce::CriticalSection> editorLock;

    uint32_t blocksAtLastTick = 0;   // message thread
    std::atomic<bool> announceAllPending { false };
    // Deleted on the message thread (see HostNotifier::release).
    std::unique_ptr<HostNotifier> hostNotifier;

    std::atomic<bool> parameterChanged { false };
    // Asking the framework which thread is the message thread takes a lock,
    // so the answer is kept here (null until known).
    std::atomic<juce::Thread::ThreadID> messageThread { nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterFilter)
};
