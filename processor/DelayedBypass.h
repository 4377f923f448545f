#pragma once

#include <JuceHeader.h>

#include <algorithm>
#include <vector>

// The host's bypass switch, done so that it keeps the plug-in's timing.
//
// The plug-in reports a latency of N samples and hosts compensate for it, so
// bypassed audio must come out N samples late as well; passing it straight
// through would make a bypassed track jump N samples early. Switching fades
// between the processed and the delayed dry signal over a few milliseconds,
// and the processing chain keeps running on a scratch copy while bypassed, so
// that both signals are continuous when a fade joins them and the chain's
// delay lines and envelopes are current when bypass ends.
//
// Everything the audio thread touches is sized in prepare().
class DelayedBypass
{
public:
    static constexpr int maxChannels = 2;

    // delaySamples: the latency the processor reports. fadeSamples: length of
    // one switch. maxBlockSize: the largest block processed in one go while
    // bypassed or fading; longer host blocks are taken in pieces.
    void prepare (int delaySamples, int fadeSamples, int maxBlockSize);

    int getDelaySamples() const noexcept { return delay; }
    int getFadeSamples() const noexcept { return fadeLength; }

    // One block. chain (audioBuffer) is the processor's own work, done in
    // place. While fully active the host's buffer goes to the chain untouched,
    // so the output is exactly what the chain makes of it.
    template <typename Chain>
    void process (juce::AudioBuffer<float>& buffer, bool bypassed, Chain&& chain)
    {
        const int numSamples = buffer.getNumSamples();
        const int channels = std::min (buffer.getNumChannels(), maxChannels);

        if (channels == 0 || (! bypassed && wetSteps == fadeLength))
        {
            remember (buffer, channels, numSamples);
            chain (buffer);
            return;
        }

        for (int start = 0; start < numSamples; start += blockCapacity)
        {
            const int n = std::min (blockCapacity, numSamples - start);
            float* wet[maxChannels] {};
            for (int c = 0; c < channels; ++c)
            {
                wet[c] = scratch[(size_t) c].data();
                std::copy_n (buffer.getReadPointer (c, start), n, wet[c]);
            }

            juce::AudioBuffer<float> wetBlock (wet, channels, n);
            chain (wetBlock);
            mix (buffer, wet, channels, start, n, bypassed);
        }
    }

private:
    void remember (const juce::AudioBuffer<float>& buffer, int channels, int numSamples) noexcept;
    void mix (juce::AudioBuffer<float>& buffer, float* const* wet, int channels,
              int start, int numSamples, bool bypassed) noexcept;

    int delay = 0;
    int fadeLength = 1;
    int blockCapacity = 1;
    // How far the output is towards the processed signal, in fade steps:
    // fadeLength is fully processed, 0 fully bypassed.
    int wetSteps = 1;
    int writePosition = 0;
    std::vector<float> dryLine[maxChannels];
    std::vector<float> scratch[maxChannels];
};
