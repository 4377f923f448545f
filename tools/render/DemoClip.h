#pragma once

#include <JuceHeader.h>

// About ten seconds of stereo music made on the spot: drums, a bass line
// and chords at 120 beats per minute, mixed hot so that the kick and snare
// peaks rise well above full scale and give the limiter work. The same
// every time.
juce::AudioBuffer<float> makeDemoClip (double sampleRate);
