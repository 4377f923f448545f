#pragma once

#include <JuceHeader.h>

#include <memory>

namespace compressor
{
// The XML document in a state block's text (the bytes after the framework's
// eight-byte header), or nothing when the text is empty, fails to parse, or
// is text the framework's parser cannot take safely. Both processors load
// their state through it.
std::unique_ptr<juce::XmlElement> parseStateText (const char* text, int numBytes);
} // namespace compressor
