// Feeds arbitrary bytes to the limiter's state loader: it must never crash,
// read out of bounds or leave a parameter NaN, and audio must stay finite.
#include "fuzz/StateFuzzing.h"
#include "processor/LimiterFilter.h"

#include <cmath>
#include <cstdlib>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

using Session = fuzzing::Session<LimiterFilter>;
constexpr int blockSize = 64;

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Session::start();
    Session::processor().prepareToPlay (44100.0, blockSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = Session::processor();

    fuzzing::loadState (processor, data, size);
    for (int i = 0; i < processor.getNumParameters(); ++i)
        if (std::isnan (processor.getParameter (i)))
            std::abort();

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < blockSize; ++i)
        buffer.setSample (0, i, 0.9f * std::sin (0.1f * (float) i)), buffer.setSample (1, i, -buffer.getSample (0, i));
    processor.processBlock (buffer, midi);
    // A loaded state must never make the audio infinite or NaN.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                std::abort();
    return 0;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
