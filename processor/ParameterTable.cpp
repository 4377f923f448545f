/*
 * Answers the host's questions about each parameter index: the "p"-prefixed identifier, the name
 * from the names table, whether it may be automated, its category, whether it is an on/off switch,
 * and its value as text and back again. The names table and the Index enum share one order, so an
 * index reads its own entry directly. valueForText undoes textFor: switches take on, off, 1 or 0,
 * Release inverts the time formula by search, and every other index takes the typed number as the
 * raw value. An index outside 0 to 20 gets an empty name and is neither automatable nor a switch.
 */
#include "processor/ParameterTable.h"

#include <cmath>

namespace parameterTable
{
namespace
{
const char* const names[numHostParameters] = {
    "Threshold", "Gain", "Saturation", "SatStrength", "rms", "peak", "GR", "AutoGain", "dither",
    "RMSleft", "RMSright", "mode", "wichtig", "Attack", "Release", "Ceiling", "Advanced",
    "stereolink", "LookAhead", "Bypass", "True Peak"
};

bool inHostRange (int index) noexcept { return index >= 0 && index < numHostParameters; }

// The pre-stage's release time for a Release value, in ms at 44.1 kHz, as
// the release knob shows it.
double releaseMsFor (float value)
{
    // Value 0 gives exponent -2, a coefficient of 0.01 × 44100 = 441 and about 2.27 ms; value 1
    // gives exponent -4.9, a coefficient of about 0.555 and about 1800 ms.
    const auto exponent = (float) ((double) value * (double) -2.9f - 2.0);
    const float coefficient = std::pow (10.0f, exponent) * 44100.0f;
    return 1000.0 / (double) coefficient;
}
} // namespace

juce::String identifierOf (int index)
{
    return "p" + juce::String (index);
}

const char* nameOf (int index) noexcept
{
    return inHostRange (index) ? names[index] : "";
}

bool isAutomatable (int index) noexcept
{
    // The excluded indices are picked out first; every other index is automatable only if it lies
    // in the host's range, so -1 or 21 gives false.
    switch (index)
    {
        case saturationIndex: case satStrengthIndex: case modeIndex: case wichtigIndex:
        case rmsIndex: case peakIndex: case grIndex: case rmsLeftIndex: case rmsRightIndex:
            return false;
        default:
            return inHostRange (index);
    }
}

juce::AudioProcessorParameter::Category categoryOf (int index) noexcept
{
    using Category = juce::AudioProcessorParameter::Category;
    switch (index)
    {
        case grIndex: return Category::compressorLimiterGainReductionMeter;
        case rmsIndex: case peakIndex: case rmsLeftIndex: case rmsRightIndex: return Category::outputMeter;
        default: return Category::genericParameter;
    }
}

bool isSwitch (int index) noexcept
{
    return index == bypassIndex || index == truePeakIndex;
}

juce::String textFor (int index, float value)
{
    switch (index)
    {
        case thresholdIndex: case gainIndex: case satStrengthIndex: case ceilingIndex:
            return juce::String (value, 2);
        case releaseIndex:
            return juce::String (releaseMsFor (value), 1);
        case bypassIndex: case truePeakIndex:
            return value >= 0.5f ? "On" : "Off";
        default:
            return {};
    }
}

float valueForText (int index, const juce::String& text, float unchanged)
{
    const auto t = text.trim();
    if (isSwitch (index))
    {
        if (t.equalsIgnoreCase ("on") || t == "1")
            return 1.0f;
        if (t.equalsIgnoreCase ("off") || t == "0")
            return 0.0f;
        return unchanged;
    }
    // Text without a digit, such as "fast" or "inf", leaves the value as it was; the finiteness
    // check below catches numbers like "1e999" that overflow to infinity.
    if (t.isEmpty() || ! t.containsAnyOf ("0123456789"))
        return unchanged;
    const double typed = t.getDoubleValue();
    if (! std::isfinite (typed))
        return unchanged;
    if (index == releaseIndex)
    {
        // The time shown rises with the value: invert it by bisection, which
        // needs no second copy of the formula.
        double low = 0.0, high = 1.0;
        // Forty halvings narrow the interval to 2^-40, finer than a float can hold. A time above
        // the longest one ends near 1 and a time below the shortest near 0, so the result stays
        // within 0 to 1.
        for (int i = 0; i < 40; ++i)
        {
            const double mid = 0.5 * (low + high);
            (releaseMsFor ((float) mid) > typed ? high : low) = mid;
        }
        return (float) (0.5 * (low + high));
    }
    // For every other index the typed number is the raw value itself, so "-6" becomes 0 and "1.7"
    // becomes 1.
    return (float) juce::jlimit (0.0, 1.0, typed);
}
} // namespace parameterTable
