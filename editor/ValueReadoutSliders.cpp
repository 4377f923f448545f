#include "editor/ValueReadoutSliders.h"

#include <cmath>
#include <optional>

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

// The number in what the user typed ("Thr: -6 dB", "-6", "6dB"), or none.
std::optional<double> typedNumber (const juce::String& text)
{
    const auto t = text.fromFirstOccurrenceOf (":", false, false).trim();
    const auto number = (t.isEmpty() ? text.trim() : t).initialSectionContainingOnly ("+-0123456789.eE");
    if (! number.containsAnyOf ("0123456789"))
        return std::nullopt;
    const double v = number.getDoubleValue();
    return std::isfinite (v) ? std::optional<double> (v) : std::nullopt;
}

// Threshold and ceiling are levels below full scale: "6" means -6 dB.
double levelValue (const juce::Slider& s, const juce::String& text)
{
    const auto db = typedNumber (text);
    return db ? std::abs (*db) / 20.0 : s.getValue();
}

// The knob value whose time (rising with the value) is the one typed, by
// bisection over the knob's range, which needs no second copy of the
// compressor's formula.
template <typename TimeOf>
double valueForTime (const juce::Slider& s, const juce::String& text, TimeOf timeOf)
{
    const auto ms = typedNumber (text);
    if (! ms)
        return s.getValue();
    double low = s.getMinimum(), high = s.getMaximum();
    for (int i = 0; i < 50; ++i)
    {
        const double mid = 0.5 * (low + high);
        (timeOf (mid) < *ms ? low : high) = mid;
    }
    return 0.5 * (low + high);
}

double attackMs (double value, float rate)
{
    return timeConstantMs ((float) (value * (double) -3.9f + (double) -0.002f), rate);
}

double releaseMs (double value, float rate)
{
    return timeConstantMs ((float) (value * (double) -2.9f - 2.0), rate);
}
} // namespace

void FineAdjustSlider::mouseDown (const juce::MouseEvent& e)
{
    fine = isEnabled() && (e.mods.isShiftDown() || e.mods.isCtrlDown()) && e.mods.isLeftButtonDown();
    valueAtFineStart = getValue();
    juce::Slider::mouseDown (e);
}

void FineAdjustSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! fine)
    {
        juce::Slider::mouseDrag (e);
        return;
    }
    // Up and right raise the value, as the framework's vertical drag does.
    const auto moved = (double) (e.position.x - e.mouseDownPosition.x) + (double) (e.mouseDownPosition.y - e.position.y);
    const double span = getMaximum() - getMinimum();
    setValue (snapValue (valueAtFineStart + moved * span / finePixelsForRange, juce::Slider::absoluteDrag),
              juce::sendNotificationSync);
}

ThreshSlider::ThreshSlider (const juce::String& name) : FineAdjustSlider (name) {}
ThreshSlider::~ThreshSlider() = default;

juce::String ThreshSlider::getTextFromValue (double value)
{
    return readout ("Thr: ", value * -20.0, 1, " dB");
}

double ThreshSlider::getValueFromText (const juce::String& text) { return levelValue (*this, text); }

CeilSlider::CeilSlider (const juce::String& name) : FineAdjustSlider (name) {}
CeilSlider::~CeilSlider() = default;

juce::String CeilSlider::getTextFromValue (double value)
{
    return readout ("Ceiling: ", value * -20.0, 1, " dB");
}

double CeilSlider::getValueFromText (const juce::String& text) { return levelValue (*this, text); }

LookaheadSlider::LookaheadSlider (const juce::String& name) : FineAdjustSlider (name) {}
LookaheadSlider::~LookaheadSlider() = default;

juce::String LookaheadSlider::getTextFromValue (double value)
{
    return readout ("Lookahead: ", value * 5.0, 1, " ms");
}

double LookaheadSlider::getValueFromText (const juce::String& text)
{
    const auto ms = typedNumber (text);
    return ms ? *ms / 5.0 : getValue();
}

AttackSlider::AttackSlider (const juce::String& name) : FineAdjustSlider (name) {}
AttackSlider::~AttackSlider() = default;

juce::String AttackSlider::getTextFromValue (double value)
{
    return readout ("Att: ", attackMs (value, displaySampleRate), 2, " ms");
}

double AttackSlider::getValueFromText (const juce::String& text)
{
    return valueForTime (*this, text, [this] (double v) { return attackMs (v, displaySampleRate); });
}

ReleaseSlider::ReleaseSlider (const juce::String& name) : FineAdjustSlider (name) {}
ReleaseSlider::~ReleaseSlider() = default;

juce::String ReleaseSlider::getTextFromValue (double value)
{
    // The caption really is "Rel :", space before the colon.
    return readout ("Rel :", releaseMs (value, displaySampleRate), 2, " ms");
}

double ReleaseSlider::getValueFromText (const juce::String& text)
{
    return valueForTime (*this, text, [this] (double v) { return releaseMs (v, displaySampleRate); });
}
