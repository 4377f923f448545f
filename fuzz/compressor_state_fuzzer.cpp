// Feeds arbitrary bytes to the compressor's state loader: it must never
// crash, write outside its ten programs or leave a parameter NaN.
#include "compressor/CompressorFilter.h"
#include "fuzz/StateFuzzing.h"

#include <cmath>
#include <cstdlib>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

using Session = fuzzing::Session<compressor::CompressorFilter>;

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    Session::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = Session::processor();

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
