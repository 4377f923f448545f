#pragma once

#include <JuceHeader.h>

#include <cmath>
#include <limits>

// A finite sample beyond the bound (an unstable plug-in before us, a damaged
// float file) would lift the pre-stage's envelope hundreds of dB, and its
// release would need seconds of silenced output to come back down; held at
// the bound it is only a loud click that clears in a fraction of a second.
// NaN and infinities pass untouched to the recovery they already get.
inline void boundAbsurdSamples (juce::AudioBuffer<float>& buffer, float bound) noexcept
{
    constexpr float largest = std::numeric_limits<float>::max();
    const int numSamples = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        // A read-only look first: it costs half what rewriting every sample
        // would, and the rewrite is almost never needed.
        const float* in = buffer.getReadPointer (c);
        int found = 0;
        for (int i = 0; i < numSamples; ++i)
            found |= std::abs (in[i]) > bound ? 1 : 0;
        if (found == 0)
            continue;

        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            const float a = std::abs (x[i]);
            x[i] = (a > bound && a <= largest) ? std::copysign (bound, x[i]) : x[i];
        }
    }
}
