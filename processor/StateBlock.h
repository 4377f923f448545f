#pragma once

#include <JuceHeader.h>

#include <memory>

// The processor's state block as hosts store it: the framework's binary
// wrapping (a magic number, the text's length, the text) of one element.
// Its fixed attributes hold the defaults, as every build has written them,
// and the user's settings travel in a child element that readers of the
// fixed attributes pass over.
namespace stateBlock
{
constexpr const char* tag = "MYPLUGINSETTINGS";
constexpr const char* currentValuesTag = "CURRENTVALUES";

// The element with its fixed attributes, from the host parameters' defaults
// (by index).
juce::XmlElement fixedElement (const float* defaultValues);

// The element a block holds; null when the block is not one (wrong magic, a
// length beyond the data, text that does not parse, another tag). The text
// goes through the same guarded parser as the pre-stage's: the framework's
// own parser can loop for ever on invalid UTF-8.
std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes);
} // namespace stateBlock
