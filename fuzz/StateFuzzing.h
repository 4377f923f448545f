// Shared by the state-loader fuzzers. Random bytes rarely get past the
// binary header of a state block, so half the inputs are taken as XML text
// and wrapped in a well-formed header: that way the fuzzer reaches the XML
// parser and our attribute parsing, not just the header check.
#pragma once

#include <JuceHeader.h>

#include <cstdint>

namespace fuzzing
{
inline void loadState (juce::AudioProcessor& processor, const uint8_t* data, size_t size)
{
    if (size > 0 && (data[0] & 1) != 0)
    {
        juce::MemoryBlock block;
        block.append ("VC2!", 4);
        const auto textSize = (uint32_t) (size - 1);
        block.append (&textSize, sizeof (textSize)); // little-endian on every target we build
        block.append (data + 1, size - 1);
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        processor.setStateInformation (block.getData(), (int) block.getSize());
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    }
    else
    {
        processor.setStateInformation (data, (int) size);
    }
}
} // namespace fuzzing
