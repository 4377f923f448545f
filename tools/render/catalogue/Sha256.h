#pragma once

#include <JuceHeader.h>

#include <string>

// SHA-256 digests, in lowercase hex, through the system's libcrypto.
namespace sha256
{
std::string ofText (const std::string& text);

// Reads the whole file; false with a one-line message naming it when the
// file cannot be read.
bool ofFile (const juce::File& file, std::string& digest, std::string& error);
}
