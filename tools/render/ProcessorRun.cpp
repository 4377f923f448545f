/*
 * Runs a limiter over a whole input in fixed blocks, with latency-many samples of silence past the
 * end so that the look-ahead flushes. The constructor prepares a fresh processor. run() then reads
 * each block and optionally reports it raw, applies the input gain, counts absurd samples, and
 * processes the block or takes it from replay. A history buffer delays the input by the latency,
 * so onOutput gets input and output at the same positions, starting from position 0.
 */
#include "ProcessorRun.h"

#include "processor/LimiterFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Silences deprecation warnings from here to the end of the file.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

// The block size is at least 16. The settings are applied before prepareToPlay, and the latency is
// read only after it.
ProcessorRun::ProcessorRun (const LimiterSettings& settings, double inputGainDb, int channels, double sampleRate, int block)
    : limiter (std::make_unique<LimiterFilter>()), numChannels (channels), blockSize (std::max (block, 16)),
      inputGain ((float) dbToGain (inputGainDb))
{
    applySettings (settings, *limiter);
    limiter->setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
    limiter->prepareToPlay (sampleRate, blockSize);
    latency = limiter->getLatencySamples();
}

ProcessorRun::~ProcessorRun() = default;

double ProcessorRun::getOutputGain() const
{
    // Maps the normalised gain parameter p to 10^(1.5p - 0.5). So p = 0 gives about 0.316, p = 1/3
    // gives 1, and p = 1 gives 10.
    return std::pow (10.0, 1.5 * (double) limiter->getParameter (LimiterFilter::gainIndex) - 0.5);
}

bool ProcessorRun::run (AudioInput& input, const std::atomic<bool>* cancel, const std::function<void (double)>& progress,
                        std::string& error)
{
    const juce::int64 total = input.getLengthInSamples();
    juce::AudioBuffer<float> block (numChannels, blockSize);
    // history[k] is the input at stream position fed - latency + k, so that
    // it lines up with the processor's output block.
    juce::AudioBuffer<float> history (numChannels, latency + blockSize);
    history.clear();
    juce::MidiBuffer midi;
    absurdSamples = 0;
    // Replay is used only with one vector per channel of exactly the input's length. Otherwise the
    // member is cleared for this and later runs, and the processor runs instead.
    if (replay != nullptr)
    {
        bool fits = (int) replay->size() == numChannels;
        for (const auto& c : *replay)
            fits = fits && (juce::int64) c.size() == total;
        if (! fits)
            replay = nullptr;
    }

    // Example with total 1000, latency 64 and block 512: blocks of 512 (all real), 512 (488 real,
    // 24 zeroed) and 40 (none real).
    const juce::int64 streamLength = total + latency;
    for (juce::int64 fed = 0; fed < streamLength;)
    {
        if (cancel != nullptr && cancel->load())
        {
            error = "interrupted";
            return false;
        }

        const int n = (int) std::min<juce::int64> (blockSize, streamLength - fed);
        const int real = (int) juce::jlimit<juce::int64> (0, n, total - fed);
        block.setSize (numChannels, n, false, false, true);
        if (real > 0 && ! input.read (block, fed, real, error))
            return false;
        for (int c = 0; c < numChannels; ++c)
        {
            if (real < n)
                block.clear (c, real, n - real); // the tail that flushes the look-ahead
            history.copyFrom (c, latency, block, c, 0, n);
        }
        if (real > 0 && onInput)
            onInput (block, real);

        // A gain of exactly 1 is left out, so renders without one keep
        // their output to the bit.
        if (inputGain != 1.0f)
            block.applyGain (inputGain);
        for (int c = 0; c < numChannels; ++c)
        {
            const float* x = block.getReadPointer (c);
            for (int i = 0; i < real; ++i)
                absurdSamples += std::abs (x[i]) > LimiterFilter::absurdSampleBound ? 1 : 0;
        }

        if (replay == nullptr)
            limiter->processBlock (block, midi);

        // The first latency output samples are only delay. With latency 64, the first block skips
        // 64 and reports from index 0. Later blocks skip nothing and report from fed - latency.
        const int skip = (int) std::max<juce::int64> (0, latency - fed);
        const int count = n - skip;
        if (count > 0 && onOutput)
        {
            const float* in[2] {};
            const float* out[2] {};
            const juce::int64 index = fed + skip - latency;
            for (int c = 0; c < numChannels; ++c)
            {
                in[c] = history.getReadPointer (c, skip);
                // Replay holds output already aligned to the input, so it is indexed by position
                // rather than by stream offset.
                out[c] = replay != nullptr ? (*replay)[(size_t) c].data() + index : block.getReadPointer (c, skip);
            }
            if (! onOutput (in, out, numChannels, index, count))
            {
                error.clear();
                return false;
            }
        }

        // Keeps the block's last latency input samples at the front for the next block's
        // alignment.
        for (int c = 0; c < numChannels; ++c)
        {
            float* h = history.getWritePointer (c);
            std::memmove (h, h + n, (size_t) latency * sizeof (float));
        }
        fed += n;
        if (progress)
            progress ((double) fed / (double) streamLength);
    }
    return true;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
