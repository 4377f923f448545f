#pragma once

#include <JuceHeader.h>

// The five knobs of the plug-in window. Each only changes the text of its
// value box: a caption, the normalised value in the unit the user thinks in,
// and the unit. Values, dragging and drawing stay the framework's and the
// look and feel's; the boxes are read-only, so text is never parsed back.

class ThreshSlider : public juce::Slider
{
public:
    explicit ThreshSlider (const juce::String& name);
    ~ThreshSlider() override;
    juce::String getTextFromValue (double value) override;   // "Thr: -10.0 dB"
};

class CeilSlider : public juce::Slider
{
public:
    explicit CeilSlider (const juce::String& name);
    ~CeilSlider() override;
    juce::String getTextFromValue (double value) override;   // "Ceiling: -0.1 dB"
};

class LookaheadSlider : public juce::Slider
{
public:
    explicit LookaheadSlider (const juce::String& name);
    ~LookaheadSlider() override;
    juce::String getTextFromValue (double value) override;   // "Lookahead: 3.0 ms"
};

// Attack and release show the time constant of the compressor's per-sample
// coefficient for the same value at 44.1 kHz. The compressor rescales that
// coefficient to the host's rate, so the time does not depend on the rate and
// the read-out always computes at 44.1 kHz.
class AttackSlider : public juce::Slider
{
public:
    explicit AttackSlider (const juce::String& name);
    ~AttackSlider() override;
    juce::String getTextFromValue (double value) override;   // "Att: 2.03 ms"

private:
    const float displaySampleRate = 44100.0f;
};

class ReleaseSlider : public juce::Slider
{
public:
    explicit ReleaseSlider (const juce::String& name);
    ~ReleaseSlider() override;
    juce::String getTextFromValue (double value) override;   // "Rel :63.91 ms"

private:
    const float displaySampleRate = 44100.0f;
};
