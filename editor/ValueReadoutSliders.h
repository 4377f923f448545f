#pragma once

#include <JuceHeader.h>

// The five knobs of the plug-in window. Each only changes the text of its
// value box: a caption, the normalised value in the unit the user thinks in,
// and the unit; and reads back what the user types into the box in that
// unit (the caption and the unit may be left out: "-6" in the threshold's
// box is -6 dB). Values, dragging and drawing stay the framework's and the
// look and feel's.

// What the five have in common beyond the framework's knob: a drag begun
// with Shift (or Ctrl) held moves the value ten times more finely, for the
// last tenth of a dB.
class FineAdjustSlider : public juce::Slider
{
public:
    explicit FineAdjustSlider (const juce::String& name) : juce::Slider (name) {}
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    // Pixels of drag for the whole range: the framework's 250, and ten times that finely.
    static constexpr double finePixelsForRange = 2500.0;

private:
    bool fine = false;
    double valueAtFineStart = 0.0;
};

class ThreshSlider : public FineAdjustSlider
{
public:
    explicit ThreshSlider (const juce::String& name);
    ~ThreshSlider() override;
    juce::String getTextFromValue (double value) override;   // "Thr: -10.0 dB"
    double getValueFromText (const juce::String& text) override;
};

class CeilSlider : public FineAdjustSlider
{
public:
    explicit CeilSlider (const juce::String& name);
    ~CeilSlider() override;
    juce::String getTextFromValue (double value) override;   // "Ceiling: -0.1 dB"
    double getValueFromText (const juce::String& text) override;
};

class LookaheadSlider : public FineAdjustSlider
{
public:
    explicit LookaheadSlider (const juce::String& name);
    ~LookaheadSlider() override;
    juce::String getTextFromValue (double value) override;   // "Lookahead: 3.0 ms"
    double getValueFromText (const juce::String& text) override;
};

// Attack and release show the time constant of the compressor's per-sample
// coefficient for the same value at 44.1 kHz. The compressor rescales that
// coefficient to the host's rate, so the time does not depend on the rate and
// the read-out always computes at 44.1 kHz.
class AttackSlider : public FineAdjustSlider
{
public:
    explicit AttackSlider (const juce::String& name);
    ~AttackSlider() override;
    juce::String getTextFromValue (double value) override;   // "Att: 2.03 ms"
    double getValueFromText (const juce::String& text) override;

private:
    const float displaySampleRate = 44100.0f;
};

class ReleaseSlider : public FineAdjustSlider
{
public:
    explicit ReleaseSlider (const juce::String& name);
    ~ReleaseSlider() override;
    juce::String getTextFromValue (double value) override;   // "Rel :63.91 ms"
    double getValueFromText (const juce::String& text) override;

private:
    const float displaySampleRate = 44100.0f;
};
