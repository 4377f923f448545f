#pragma once

#include "AudioFiles.h"
#include "RenderSettings.h"

#include <JuceHeader.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class LimiterFilter;

// The processor run over a whole input the way the renderer runs it: a
// fresh processor with the settings applied, the input gain before it,
// fixed blocks, the latency dropped from the front and flushed from the
// tail. Rendering a file and measuring a trial setting in memory both go
// through here, so a setting measured is the file written, to the bit.
class ProcessorRun
{
public:
    ProcessorRun (const LimiterSettings& settings, double inputGainDb, int numChannels, double sampleRate, int blockSize);
    ~ProcessorRun();

    LimiterFilter& getLimiter() noexcept { return *limiter; }
    int getLatency() const noexcept { return latency; }
    // The linear gains around the processor: before it, and its output gain.
    float getInputGain() const noexcept { return inputGain; }
    double getOutputGain() const;

    // Called with each block as read (before the input gain), for measuring
    // the input; real samples only.
    std::function<void (const juce::AudioBuffer<float>& asRead, int numSamples)> onInput;

    // Called with each stretch of output, aligned with the input: input[c]
    // is the input as read and output[c] the processor's output at the same
    // moments, index the position of the first of them. Returning false
    // stops the run (run() then returns false with an empty message).
    std::function<bool (const float* const* input, const float* const* output, int numChannels,
                        juce::int64 index, int count)> onOutput;

    // The processor's output of an earlier run with the same settings over
    // the same input, channel by channel: run() then reads the input as
    // before but takes the output from here instead of processing again
    // (the processor gives the same output to the bit every time).
    const std::vector<std::vector<float>>* replay = nullptr;

    // Runs over the whole input from its start. False with a one-line
    // message when reading fails or cancel is set (message "interrupted").
    bool run (AudioInput& input, const std::atomic<bool>* cancel, const std::function<void (double)>& progress,
              std::string& error);

    // Finite samples beyond the bound at which the processor holds them,
    // as the processor saw them (after the input gain), in the last run.
    juce::int64 getAbsurdSamples() const noexcept { return absurdSamples; }

private:
    std::unique_ptr<LimiterFilter> limiter;
    int numChannels, blockSize, latency = 0;
    float inputGain = 1.0f;
    juce::int64 absurdSamples = 0;
};

double dbToGain (double db);
