#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "processor/AnalysisFeed.h"
#include "processor/DelayedBypass.h"
#include "processor/Dither.h"
#include "processor/LiveParameters.h"
#include "processor/LookaheadGainComputer.h"
#include "processor/OutputGain.h"
#include "processor/OutputMeters.h"

#include "compressor/CompressorFilter.h"

// What one host block goes through: the 10:1 compressor pre-stage at the
// limiter's threshold, the look-ahead gain computer, the output gain, dither
// and the meters, with the host's bypass around all of it and the window's
// analysis feed after it.
//
// The settings come from the processor's LiveParameters, taken once per
// block; everything the audio thread touches is sized in prepare(), and
// process() allocates nothing and takes no lock.
class LimiterChain
{
public:
    explicit LimiterChain (const LiveParameters& settings);
    ~LimiterChain();

    // N for a sample rate: the largest even sample count within 5 ms, and
    // never below 2, which the look-ahead line needs to work at all.
    static int maxLookaheadFor (int sampleRateHz) noexcept;
    // L for N and a look-ahead fraction: even, at least 2, at most N.
    static int lookaheadFor (int maxLookahead, float lookaheadFraction) noexcept;

    // Sizes the look-ahead line (N), the meters and the bypass for a sample
    // rate and the host's largest block. The pre-stage is prepared apart
    // (getCompressor().prepareToPlay). Not while audio runs.
    void prepare (int sampleRateHz, float inverseSampleRate, int maxLookahead, int maximumBlockSize);

    // One host block in place: bypassed (the input delayed by the latency,
    // faded at each switch) or processed, then fed to the window's analysis
    // when a panel is attached, at the given sample rate.
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed,
                  AnalysisFeed& feed, int sampleRateHz) noexcept;

    // Blocks begun, so that the message thread can tell whether audio runs.
    uint32_t getBlocksStarted() const noexcept { return blocksStarted.load (std::memory_order_relaxed); }
    // Set when a block (or the message thread, settling it while no audio
    // runs) derived a new Gain from the other controls; taken by whoever
    // tells the host.
    void noteDerivedGain() noexcept { derivedGainPending.store (true, std::memory_order_relaxed); }
    bool takeDerivedGain() noexcept { return derivedGainPending.exchange (false, std::memory_order_relaxed); }

    compressor::CompressorFilter& getCompressor() noexcept { return *compressor; }
    const compressor::CompressorFilter& getCompressor() const noexcept { return *compressor; }
    LookaheadGainComputer& getGainComputer() noexcept { return gainComputer; }
    const LookaheadGainComputer& getGainComputer() const noexcept { return gainComputer; }
    OutputMeters& getMeters() noexcept { return meters; }
    const OutputMeters& getMeters() const noexcept { return meters; }
    OutputGain& getOutputGain() noexcept { return outputGain; }
    const OutputGain& getOutputGain() const noexcept { return outputGain; }

    // +60 dBFS: no real signal gets there. A finite sample beyond it is held
    // at it before anything measures it (see boundAbsurdSamples).
    static constexpr float absurdSampleBound = 1000.0f;

private:
    void processChain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
    void feedAnalysis (AnalysisFeed& feed, const juce::AudioBuffer<float>& buffer, float inputPeak, int sampleRateHz) noexcept;

    const LiveParameters& settings;
    std::unique_ptr<compressor::CompressorFilter> compressor;
    LookaheadGainComputer gainComputer;
    Dither ditherStage;
    OutputMeters meters;
    DelayedBypass hostBypass;
    // Gain (parameter 1) and how it reaches the output.
    OutputGain outputGain { 1.0f / 3.0f, {} };
    GainRamp gainRamp;
    // The audio thread's linear values for the settings it last found.
    struct Linear { float setting = 0.0f, linear = 1.0f; };
    Linear thresholdCache { 0.005f, 0.98855311f }, gainCache { 1.0f / 3.0f, 1.0f };

    std::atomic<uint32_t> blocksStarted { 0 };
    std::atomic<bool> derivedGainPending { false };

    JUCE_DECLARE_NON_COPYABLE (LimiterChain)
};
