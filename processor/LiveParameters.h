#pragma once

#include "processor/OutputGain.h"

#include <atomic>

// The settings as the audio thread takes them up at each block: relaxed
// atomics, since any host thread may write them between blocks and a block
// reads each once. Gain is not here: it travels with the threshold as a
// pair (see OutputGain). The meters' values belong to the meters.
struct LiveParameters
{
    std::atomic<float> threshold { 0.005f };
    std::atomic<bool> saturation { false };
    std::atomic<float> satStrength { 0.0f };
    std::atomic<bool> autoGain { true };
    std::atomic<float> dither { 10.0f / 99.0f };
    std::atomic<float> mode { 0.0f };
    std::atomic<float> wichtig { 0.0f };
    std::atomic<float> attack { 0.5f };
    std::atomic<float> release { 0.6f };
    std::atomic<float> ceiling { 0.005f };
    std::atomic<bool> advanced { false };
    std::atomic<bool> stereoLink { true };
    std::atomic<float> lookahead { 0.2f };
    std::atomic<bool> truePeak { false };
    std::atomic<bool> bypassed { false };

    // What the output gain is derived from.
    OutputGain::Controls gainControls() const noexcept
    {
        return { threshold.load (std::memory_order_relaxed), ceiling.load (std::memory_order_relaxed),
                 autoGain.load (std::memory_order_relaxed) };
    }
};
