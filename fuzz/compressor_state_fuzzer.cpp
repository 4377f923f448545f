// Feeds arbitrary bytes to the compressor's state loader: it must never
// crash, write outside its ten programs or leave a parameter NaN.
#include "compressor/CompressorFilter.h"
#include "fuzz/StateFuzzing.h"

#include <cmath>
#include <cstdlib>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static juce::ScopedJuceInitialiser_GUI framework;
    static compressor::CompressorFilter processor;

    fuzzing::loadState (processor, data, size);
    for (int i = 0; i < processor.getNumParameters(); ++i)
        if (std::isnan (processor.getParameter (i)))
            std::abort();
    const int program = processor.getCurrentProgram();
    if (program < 0 || program >= processor.getNumPrograms())
        std::abort();
    return 0;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
