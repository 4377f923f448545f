#pragma once

#include <JuceHeader.h>

namespace compressor
{

// One of the compressor's ten program slots: the normalised parameter values
// as last written while the slot was current. The three flags keep the float
// that was written; any non-zero value means on.
struct CompressorProgram
{
    float threshold = 0.6f;
    float ratio = 0.4f;
    float level = 0.0f;
    float attack = 0.2f;
    float release = 0.5f;
    float mix = 1.0f;
    float filtertype = 0.0f;
    float freq = 0.5f;
    float width = 0.5f;
    float filteredsolo = 0.0f;
    float softknee = 0.0f;
    float sidechain = 0.0f;
    juce::String name { "Init" };
};

} // namespace compressor
