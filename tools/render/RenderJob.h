#pragma once

#include "AudioFiles.h"
#include "Loudness.h"
#include "RenderSettings.h"
#include "SlidingMaximum.h"

#include <JuceHeader.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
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
    // True-peak mode low-passes the audio it limits, so an output sample is
    // not its input sample times the gain: near a zero crossing of the
    // filtered waveform the ratio of the two says nothing about the gain.
    // The gain is then read against the largest output within a few
    // samples, which the filter's small shift and ripple cannot hide.
    bool lowPassed = false;
    // Without a plot only the smallest gain is wanted: the columns are
    // left empty and only the gain is worked out, four samples at a time.
    bool gainOnly = false;
    juce::int64 totalSamples = 0;
    int numChannels = 1;
    float smallestGain = 1.0f;

private:
    void addGainOnly (const float* const* input, const float* const* output, int numChannels, int count, float inverseGain);

    // Per channel, the largest output within reach of each sample of the
    // stretch being added, when lowPassed.
    std::vector<std::vector<float>> nearbyPeaks;
    SlidingMaximum slidingMaximum;
};

// A loudness target and how the rendering met it.
struct TargetFigures
{
    bool active = false;
    double lufs = 0.0, ceilingDb = 0.0;
    bool truePeak = true;              // held in true-peak mode, else by the samples (the ceiling counts true peaks either way)
    bool reached = false;
    std::string shortfall;             // why not, when written anyway (--best-effort)
    int passes = 0;
    // With --album: the tracks as one programme, the output as written.
    bool album = false;
    int albumTracks = 0;
    double albumInputLufs = -INFINITY, albumOutputLufs = -INFINITY, albumOutputPeakDb = -INFINITY;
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
    double inputGainDb = 0.0;             // before the processor
    double thresholdDb = 0.0;
    double ceilingDb = 0.0;               // where the output's peaks land: the ceiling, or with
    std::string ceilingLabel = "ceiling"; // auto-gain off the threshold plus the gain ("peaks")
    bool truePeakMode = false;
    bool truePeakFellBack = false;        // asked for below the lowest rate it runs at: sample peaks held
    std::string settings;
    LoudnessStats input, output;          // the output as written: rounded and clipped to its words
    double maxGainReductionDb = 0.0;
    juce::int64 clippedSamples = 0;       // output samples beyond full scale, clipped to it
    juce::int64 absurdInputSamples = 0;   // input samples beyond +60 dBFS, held at that bound
    std::vector<std::string> warnings;    // one line each, naming the file
    std::string error;                    // why this file was not rendered; empty when it was
    TargetFigures target;

    // The output's peak as a target's ceiling counts it: the larger true
    // peak, BS.1770's or the full band's.
    double outputPeakForCeiling() const { return output.maxPeakDbtp(); }
};

struct RenderRequest
{
    juce::File output;
    int bits = 0;                 // 0: the input's word length, where the format has it
    LimiterSettings settings;
    double inputGainDb = 0.0;     // applied to the input before the processor
    // The input's figures when they are known already (a loudness target's
    // search measured them): the input is then not measured again.
    std::optional<LoudnessStats> inputStats;
    // The processor's output for these settings when a search rendered it
    // already (one vector per channel); written instead of processing again.
    const std::vector<std::vector<float>>* processed = nullptr;
    // With a loudness target: what it is and how the search met it, for the
    // report and the plot.
    TargetFigures target;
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
    std::shared_ptr<LoudnessMeter> outputMeter;   // the output as written, for an album's figures
};

// Renders one input through a fresh processor into request.output. The
// output lines up with the input sample for sample and has its length: the
// processor's latency is dropped from the front and flushed from the tail.
// Nothing is left at the output path (or the plot path) unless everything
// succeeded; an existing file there is replaced only then.
RenderOutcome renderFile (AudioInput& input, const RenderRequest& request);
