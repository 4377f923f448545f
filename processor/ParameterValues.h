#pragma once

#include "processor/LimiterChain.h"
#include "processor/LiveParameters.h"

// The host parameters' values by index, each where it lives: the settings
// in LiveParameters, Gain with the output gain, the meters' values in the
// meters, and the pre-stage's own copies of the threshold, attack and release.
// Any thread, the audio thread included: relaxed atomics, no lock.
class ParameterValues
{
public:
    ParameterValues (LiveParameters& settings, LimiterChain& limiterChain) noexcept : live (settings), chain (limiterChain) {}

    float get (int index) const noexcept;
    // Stores a value and its derived values; nothing else follows. Gain is
    // written through the output gain (OutputGain::write), not here.
    void store (int index, float value) noexcept;

private:
    LiveParameters& live;
    LimiterChain& chain;
};
