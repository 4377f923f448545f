#pragma once

#include <JuceHeader.h>

// The string identifier a host sees for parameter `index`: "p0" to "p18".
//
// VST3 takes the bare index as its numeric parameter ID (the build forces the
// framework's legacy IDs). LV2 turns the identifier into a name that cannot
// start with a digit, so the bare decimal indices "0" to "9" would all become
// "_" there and only one of them would be reachable; the letter in front
// keeps every identifier unique, stable and carrying its index.
inline juce::String hostParameterIdentifier (int index)
{
    return "p" + juce::String (index);
}
