// Feeds arbitrary bytes to the limiter's state loader: it must never crash,
// read out of bounds or leave a parameter NaN, and audio must stay finite.
#include "fuzz/StateFuzzing.h"
#include "processor/LimiterFilter.h"

#include <cmath>
#include <cstdlib>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static juce::ScopedJuceInitialiser_GUI framework;
    static LimiterFilter processor;
    static juce::AudioBuffer<float> buffer (2, 64);
    static bool prepared = [] { processor.prepareToPlay (44100.0, 64); return true; }();
    juce::ignoreUnused (prepared);

    fuzzing::loadState (processor, data, size);
    for (int i = 0; i < processor.getNumParameters(); ++i)
        if (std::isnan (processor.getParameter (i)))
            std::abort();

    juce::MidiBuffer midi;
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, 0.9f * std::sin (0.1f * (float) i)), buffer.setSample (1, i, -buffer.getSample (0, i));
    processor.processBlock (buffer, midi);
    // A loaded state must never make the audio infinite or NaN.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                std::abort();
    return 0;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
