#pragma once

#include "AudioFiles.h"
#include "Loudness.h"
#include "RenderSettings.h"

#include <JuceHeader.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// Per-column extremes of the input, the output and the gain reduction,
// gathered while rendering, for the plot.
struct WaveformSummary
{
    explicit WaveformSummary (int columns = 0, juce::int64 totalSamples = 0);

    // inputs and outputs are aligned (the same index is the same moment).
    // The gain is read from the processor's output; the waveform shows the
    // output as written (the same, unless the word length clipped it).
    void add (const float* const* input, const float* const* output, int numChannels,
              juce::int64 firstIndex, int count, double outputGain, const float* const* written = nullptr);

    struct Column
    {
        float inMin = 0, inMax = 0, outMin = 0, outMax = 0;
        double inSquares = 0, outSquares = 0; // summed over channels and samples
        int samples = 0;                        // samples per channel
        float gain = 1.0f; // the smallest gain applied in the column, 1 = none
    };
    std::vector<Column> columns;
    juce::int64 totalSamples = 0;
    int numChannels = 1;
    float smallestGain = 1.0f;
};

// What one rendering found, for the report and the plot.
struct RenderReport
{
    std::string inputName, outputName, plotName;
    std::string outputFormat;
    int bitsPerSample = 0;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 lengthInSamples = 0;
    int latencySamples = 0;
    double thresholdDb = 0.0;
    double ceilingDb = 0.0;               // where the output's peaks land: the ceiling, or with
    std::string ceilingLabel = "ceiling"; // auto-gain off the threshold plus the gain ("peaks")
    bool truePeakMode = false;
    std::string settings;
    LoudnessStats input, output;          // the output as written: rounded and clipped to its words
    double maxGainReductionDb = 0.0;
    juce::int64 clippedSamples = 0;       // output samples beyond full scale, clipped to it
    juce::int64 absurdInputSamples = 0;   // input samples beyond +60 dBFS, held at that bound
    std::vector<std::string> warnings;    // one line each, naming the file
    std::string error;                    // why this file was not rendered; empty when it was
};

struct RenderRequest
{
    juce::File output;
    int bits = 0;                 // 0: the input's word length, where the format has it
    LimiterSettings settings;
    juce::File plot;              // none when it is juce::File()
    std::function<void (double)> progress;    // fraction done, once per block
    const std::atomic<bool>* cancel = nullptr;
    int blockSize = 8192;
};

struct RenderOutcome
{
    bool ok = false;
    std::string error;           // one line, naming the file or option
    RenderReport report;
};

// Renders one input through a fresh processor into request.output. The
// output lines up with the input sample for sample and has its length: the
// processor's latency is dropped from the front and flushed from the tail.
// Nothing is left at the output path (or the plot path) unless everything
// succeeded; an existing file there is replaced only then.
RenderOutcome renderFile (AudioInput& input, const RenderRequest& request);
