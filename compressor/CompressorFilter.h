#pragma once

#include <JuceHeader.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "compressor/BiquadSection.h"
#include "compressor/CompressorProgram.h"

namespace compressor
{

// Feed-forward peak compressor with a filtered key signal.
//
// The limiter runs one of these in place before its look-ahead stage, as a
// hard-knee 10:1 compressor at the limiter's threshold that takes the first
// edge off peaks. On its own it also offers make-up gain, a dry/wet mix, a
// soft knee, an external key from extra channels and a key filter with solo.
//
// Threads: parameters may be written from any thread while processBlock runs
// on the audio thread. Every parameter and every derived value is a relaxed
// atomic; the derived values are recomputed on the thread that writes. The
// key filter's coefficients are published as a set (see KeyFilterHandOver)
// so the audio thread never runs a half-updated filter. Writers are
// serialised by settingLock, which processBlock never takes.
class CompressorFilter : public juce::AudioProcessor,
                         public juce::ChangeBroadcaster
{
public:
    enum ParameterIndex
    {
        thresholdIndex = 0,
        ratioIndex = 1,
        levelIndex = 2,
        attackIndex = 3,
        releaseIndex = 4,
        mixIndex = 5,
        filtertypeIndex = 6,
        freqIndex = 7,
        widthIndex = 8,
        filteredsoloIndex = 9,
        keyLevelIndex = 10,
        spareIndex = 11,
        sidechainIndex = 12,
        bypassIndex = 13,
        grIndex = 14,
        softkneeIndex = 15,
        numParameters = 16
    };

    static constexpr int numPrograms = 10;
    static constexpr const char* stateTag = "MYPLUGINSETTINGS";

    CompressorFilter();
    ~CompressorFilter() override;

    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    using juce::AudioProcessor::getParameterName;
    using juce::AudioProcessor::getParameterText;
    int getNumParameters() override;
    const juce::String getParameterName (int index) override;
    float getParameter (int index) override;
    const juce::String getParameterText (int index) override;
    float getParameterDefaultValue (int index) override;
    void setParameter (int index, float value) override;
    // For an owner that forwards its own parameter writes, which may come on
    // the audio thread: threshold, attack or release is stored without the
    // writer lock and without a change message, and the derived values follow
    // at the start of the next block. Not kept in the program slot. Other
    // indices are ignored.
    void setParameterWithoutLock (int index, float value) noexcept;
    const juce::String getInputChannelName (int channelIndex) const override;
    const juce::String getOutputChannelName (int channelIndex) const override;
    bool isInputChannelStereoPair (int index) const override;
    bool isOutputChannelStereoPair (int index) const override;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    // The detector's recursions for two keys, kept in registers over a run
    // of samples: the key filters, the larger key magnitude, then the
    // envelope and the key follower side by side (lanes 0 and 2, 1 and 3:
    // the same values twice, so that one key fills all four lanes), with a
    // selection in place of a branch whose direction would follow the music.
    typedef float Quad __attribute__ ((vector_size (4 * sizeof (float))));

    struct StereoDetector
    {
        BiquadPair filters;
        Quad state, rise, fall;

        // One sample of both keys; returns the envelope. The level is taken
        // from the filters' double outputs before they are narrowed:
        // rounding to float is monotonic and symmetric, so the larger
        // magnitude rounded is the larger of the rounded magnitudes.
        inline float step (float key0, float key1) noexcept
        {
            typedef std::int64_t Bits __attribute__ ((vector_size (2 * sizeof (std::int64_t))));
            const auto y = filters.step (key0, key1);
            const auto magnitude = (BiquadPair::Lanes) ((Bits) y & 0x7fffffffffffffffLL);   // as std::abs
            const double m0 = magnitude[0], m1 = magnitude[1];
            return follow (state, rise, fall, (float) (m0 < m1 ? m1 : m0));                    // as std::max
        }

        // Attack or release by the direction of the key.
        static inline float follow (Quad& followers, Quad up, Quad down, float detected) noexcept
        {
            const Quad key { detected, detected, detected, detected };
            const Quad raised = followers + (key - followers) * up;
            const Quad lowered = followers * down;
            followers = key > followers ? raised : lowered;
            return followers[0];
        }
    };

    // A block of the limiter's layout (two channels that are also the keys,
    // hard knee, no solo, not bypassed) run a chunk at a time by an owner
    // that works beside the detector: it steps `detector` through a chunk of
    // the channels' samples (keeping the envelopes), then calls apply() for
    // the chunk, before the next chunk is detected. The result is
    // processBlock's to the bit. The block ends when the object goes.
    class StereoPieces;
    static constexpr int pieceLength = 64;

    // Meters for the owner, read after processBlock.
    bool getGR() const noexcept                     { return GR.load (std::memory_order_relaxed); }
    // Gain reduction as a linear factor (1 = none).
    float getGrMeter() const noexcept               { return grMeter.load (std::memory_order_relaxed); }
    // Held output peak (linear) and the millisecond counter of its capture.
    float getOutputPeak() const noexcept            { return outputPeak.load (std::memory_order_relaxed); }
    juce::uint32 getOutputPeakTime() const noexcept { return outputPeakTime.load (std::memory_order_relaxed); }

    // The values the per-sample arithmetic works with, as the next block
    // takes them, and a copy of a key-filter section (0 or 1), for tests.
    struct DetectorSettings { float thresholdLin, ratioExponent, attackCoeff, releaseCoeff, wetGain, dryGain; };
    DetectorSettings getDetectorSettings() const noexcept
    {
        return { thresholdLin.load (std::memory_order_relaxed), ratioExponent.load (std::memory_order_relaxed),
                 attackCoeff.load (std::memory_order_relaxed), releaseCoeff.load (std::memory_order_relaxed),
                 wetGain.load (std::memory_order_relaxed), dryGain.load (std::memory_order_relaxed) };
    }
    BiquadSection getKeyFilter (int index) const noexcept { return keyFilters[(size_t) (index & 1)]; }

    // Detector state after the last block, for tests.
    float getEnvelope() const noexcept              { return envelope.load (std::memory_order_relaxed); }
    float getGain() const noexcept                  { return gain.load (std::memory_order_relaxed); }

private:
    // Hands a complete set of key-filter coefficients from the setting thread
    // to the audio thread (a sequence lock: the version is odd while a set is
    // being written, and the reader keeps its old set if the version moved).
    class KeyFilterHandOver
    {
    public:
        void publish (const BiquadSection& designed) noexcept;
        // Copies a newly published set into both sections; false if there is
        // none or a write is under way (the sections keep their coefficients).
        bool fetchInto (std::array<BiquadSection, 2>& sections, std::uint32_t& versionInUse) const noexcept;
        std::uint32_t currentVersion() const noexcept { return version.load (std::memory_order_acquire); }

    private:
        std::atomic<std::uint32_t> version { 0 };
        std::atomic<double> b0 { 0.0 }, b1 { 0.0 }, b2 { 0.0 }, a1 { 0.0 }, a2 { 0.0 };
    };

    // What the per-sample loop reads, loaded once per block.
    struct BlockSettings
    {
        float thresholdLin, ratioExponent, attackCoeff, releaseFactor, wetGain, dryGain;
        bool filteredsolo;
        juce::uint32 now;
    };

    struct BlockState
    {
        float envelope, keyFollower, gain;
        float outputPeak, heldPeak; // heldPeak: outputPeak after its decay up to now
        juce::uint32 outputPeakTime;
    };

    // processBlock's start: false when bypassed (nothing to do).
    bool beginBlock (BlockSettings& settings, BlockState& state) noexcept;

    // The gains and the output for a chunk whose envelopes are known.
    template <bool writesSecond, bool secondMain, bool soft>
    static void applyChunk (float* ch0, float* ch1, int n, const float* envelopes, float highest,
                            const BlockSettings& settings, BlockState& state) noexcept;

    template <bool writesSecond, bool secondMain, bool secondKey, bool soft>
    void runBlock (float* ch0, float* ch1, const float* key0, const float* key1,
                   int numSamples, const BlockSettings& settings, BlockState& state) noexcept;

    template <bool writesSecond, bool secondMain, bool secondKey>
    void runBlock (bool soft, float* ch0, float* ch1, const float* key0, const float* key1,
                   int numSamples, const BlockSettings& settings, BlockState& state) noexcept;

    template <bool soft>
    static inline float gainFor (float envelopeLevel, const BlockSettings& settings, float negativeExponent) noexcept;

    void finishBlock (BlockState& state, juce::uint32 now, float wet) noexcept;

    void updateDerivedValues() noexcept;
    void designKeyFilter (float rate) noexcept;
    void applyState (const juce::XmlElement& xml);
    CompressorProgram& currentSlot() noexcept { return programs[(size_t) curProgram.load (std::memory_order_relaxed)]; }

    std::array<CompressorProgram, numPrograms> programs;

    // Parameters 0 to 8, normalised.
    std::atomic<float> threshold { 0.6f };
    std::atomic<float> ratio { 0.4f };
    std::atomic<float> level { 0.0f };
    std::atomic<float> attack { 0.2f };
    std::atomic<float> release { 0.5f };
    std::atomic<float> mix { 1.0f };
    std::atomic<float> filtertype { 0.0f };
    std::atomic<float> freq { 0.5f };
    std::atomic<float> width { 0.5f };

    // Derived values (written on the setting thread) and detector state
    // (written by the audio thread at the end of each block).
    std::atomic<float> thresholdLin { 1.0f };
    std::atomic<float> ratioExponent { 0.0f };
    std::atomic<float> envelope { 0.0f };
    std::atomic<float> attackCoeff { 0.0f };
    std::atomic<float> releaseCoeff { 0.0f };
    std::atomic<float> wetGain { 1.0f };
    std::atomic<float> dryGain { 0.0f };
    float keyFollower = 0.0f; // audio thread only
    std::atomic<float> gain { 1.0f };
    std::atomic<bool> sidechain { false };
    std::atomic<float> sampleRate { 44100.0f };

    // The sections the audio thread runs; their coefficients arrive through
    // keyFilterHandOver, their state is touched by the audio thread only.
    std::array<BiquadSection, 2> keyFilters;

    std::atomic<bool> filteredsolo { false };
    std::atomic<float> keyLevel { 0.0f };
    std::atomic<float> spare { 0.0f };
    std::atomic<float> grMeter { 0.0f };
    std::atomic<int> curProgram { 0 };
    std::atomic<bool> bypass { false };
    std::atomic<bool> GR { false };
    std::atomic<bool> softknee { false };
    float defaults[numParameters] {};
    std::atomic<float> outputPeak { 1.0e-6f };
    std::atomic<juce::uint32> outputPeakTime { 0 };

    KeyFilterHandOver keyFilterHandOver;
    std::uint32_t keyFilterVersionInUse = 0; // audio thread only
    // A filter-type write restarts the detector; the audio thread clears its
    // envelope and section states at the start of its next block.
    std::atomic<bool> keyFilterResetPending { false };
    // Set by setParameterWithoutLock; the audio thread recomputes the derived
    // values at the start of its next block.
    std::atomic<bool> derivedValuesStale { false };

    juce::CriticalSection settingLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorFilter)
};

class CompressorFilter::StereoPieces
{
public:
    StereoPieces (CompressorFilter& stage, float* left, float* right) noexcept;
    ~StereoPieces();

    // False when the stage is not in the limiter's layout (or bypassed):
    // then nothing was touched, and processBlock must run instead. False
    // too once the block is finished.
    bool isRunning() const noexcept { return running; }

    StereoDetector detector;

    // The n samples from start, whose envelopes the detector left in
    // envelopes (the largest of them highest, NaN aside), compressed in place.
    void apply (int start, int n, const float* envelopes, float highest) noexcept;

    // Ends the block (the state written back, the gain meter updated), if
    // the destructor has not yet: before the owner reads the meter.
    void finish() noexcept;

private:
    CompressorFilter& owner;
    float* const ch0;
    float* const ch1;
    BlockSettings settings {};
    BlockState state {};
    bool running = false;

    JUCE_DECLARE_NON_COPYABLE (StereoPieces)
};

} // namespace compressor
