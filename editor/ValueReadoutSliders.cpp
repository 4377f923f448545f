#include "editor/ValueReadoutSliders.h"

#include <cmath>

namespace
{
// Caption, the number with a fixed count of decimals, and the unit, nothing
// in between.
juce::String readout (const char* caption, double number, int decimals, const char* unit)
{
    return juce::String (caption) + juce::String (number, decimals) + unit;
}

// 1000 / (coefficient * rate): the coefficient is 10^exponent in single
// precision, as the compressor computes it, and only the final division is
// in double.
double timeConstantMs (float exponent, float sampleRate)
{
    const float coefficient = std::pow (10.0f, exponent);
    return 1000.0 / (double) (coefficient * sampleRate);
}
} // namespace

ThreshSlider::ThreshSlider (const juce::String& name) : juce::Slider (name) {}
ThreshSlider::~ThreshSlider() = default;

juce::String ThreshSlider::getTextFromValue (double value)
{
    return readout ("Thr: ", value * -20.0, 1, " dB");
}

CeilSlider::CeilSlider (const juce::String& name) : juce::Slider (name) {}
CeilSlider::~CeilSlider() = default;

juce::String CeilSlider::getTextFromValue (double value)
{
    return readout ("Ceiling: ", value * -20.0, 1, " dB");
}

LookaheadSlider::LookaheadSlider (const juce::String& name) : juce::Slider (name) {}
LookaheadSlider::~LookaheadSlider() = default;

juce::String LookaheadSlider::getTextFromValue (double value)
{
    return readout ("Lookahead: ", value * 5.0, 1, " ms");
}

AttackSlider::AttackSlider (const juce::String& name) : juce::Slider (name) {}
AttackSlider::~AttackSlider() = default;

juce::String AttackSlider::getTextFromValue (double value)
{
    const auto exponent = (float) (value * (double) -3.9f + (double) -0.002f);
    return readout ("Att: ", timeConstantMs (exponent, displaySampleRate), 2, " ms");
}

ReleaseSlider::ReleaseSlider (const juce::String& name) : juce::Slider (name) {}
ReleaseSlider::~ReleaseSlider() = default;

juce::String ReleaseSlider::getTextFromValue (double value)
{
    // The caption really is "Rel :", space before the colon.
    const auto exponent = (float) (value * (double) -2.9f - 2.0);
    return readout ("Rel :", timeConstantMs (exponent, displaySampleRate), 2, " ms");
}
