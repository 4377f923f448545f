#include "processor/DelayedBypass.h"

#include <algorithm>

void DelayedBypass::prepare (int delaySamples, int fadeSamples, int maxBlockSize)
{
    const bool wasBypassed = wetSteps == 0;

    delay = std::max (0, delaySamples);
    fadeLength = std::max (1, fadeSamples);
    // Hosts have been seen announcing 0 or absurd block sizes; longer blocks
    // than this are taken in pieces anyway.
    blockCapacity = maxBlockSize > 0 ? std::min (maxBlockSize, 65536) : 512;
    // A host that re-prepares while bypassed gets dry audio straight away.
    wetSteps = wasBypassed ? 0 : fadeLength;
    writePosition = 0;

    for (auto& line : dryLine)
        line.assign ((size_t) delay, 0.0f);
    for (auto& block : scratch)
        block.assign ((size_t) blockCapacity, 0.0f);
}

void DelayedBypass::remember (const juce::AudioBuffer<float>& buffer, int channels, int numSamples) noexcept
{
    if (delay == 0)
        return;

    // Only the last N input samples can ever be heard again.
    const int first = std::max (0, numSamples - delay);
    const int position = (writePosition + first) % delay;
    for (int c = 0; c < channels; ++c)
    {
        const float* in = buffer.getReadPointer (c);
        float* line = dryLine[(size_t) c].data();
        // At most N samples, so at most one wrap: two straight copies.
        const int count = numSamples - first;
        const int beforeWrap = std::min (count, delay - position);
        std::copy (in + first, in + first + beforeWrap, line + position);
        std::copy (in + first + beforeWrap, in + numSamples, line);
    }
    writePosition = (writePosition + numSamples) % delay;
}

void DelayedBypass::mix (juce::AudioBuffer<float>& buffer, float* const* wet, int channels,
                         int start, int numSamples, bool bypassed) noexcept
{
    float* io[maxChannels] {};
    for (int c = 0; c < channels; ++c)
        io[c] = buffer.getWritePointer (c, start);

    const float stepSize = 1.0f / (float) fadeLength;
    for (int i = 0; i < numSamples; ++i)
    {
        if (bypassed && wetSteps > 0)
            --wetSteps;
        else if (! bypassed && wetSteps < fadeLength)
            ++wetSteps;

        const float wetGain = (float) wetSteps * stepSize;
        const float dryGain = 1.0f - wetGain;

        for (int c = 0; c < channels; ++c)
        {
            float dry = io[c][i];
            if (delay > 0)
                std::swap (dry, dryLine[(size_t) c][(size_t) writePosition]);

            // At either end of a fade one signal passes untouched.
            if (wetSteps == fadeLength)
                io[c][i] = wet[c][i];
            else if (wetSteps == 0)
                io[c][i] = dry;
            else
                io[c][i] = wet[c][i] * wetGain + dry * dryGain;
        }

        if (delay > 0 && ++writePosition == delay)
            writePosition = 0;
    }
}
