#pragma once

#include <JuceHeader.h>

// What hosts are told about each of the processor's host parameters: the
// table's 19 (settings and meters, by index, as projects have always stored
// them), then the host's Bypass at 19, which keeps the number hosts have
// stored its automation under, then True Peak at 20.
namespace parameterTable
{
enum Index
{
    thresholdIndex = 0, gainIndex = 1, saturationIndex = 2, satStrengthIndex = 3, rmsIndex = 4, peakIndex = 5,
    grIndex = 6, autoGainIndex = 7, ditherIndex = 8, rmsLeftIndex = 9, rmsRightIndex = 10, modeIndex = 11,
    wichtigIndex = 12, attackIndex = 13, releaseIndex = 14, ceilingIndex = 15, advancedIndex = 16,
    stereoLinkIndex = 17, lookaheadIndex = 18,
    tableSize = 19,
    bypassIndex = 19,
    truePeakIndex = 20,
    numHostParameters = 21
};

// The string identifier hosts see for parameter `index`: "p0" to "p20".
//
// VST3 takes the bare index as its numeric parameter ID (the build forces the
// framework's legacy IDs). LV2 turns the identifier into a name that cannot
// start with a digit, so the bare decimal indices "0" to "9" would all become
// "_" there and only one of them would be reachable; the letter in front
// keeps every identifier unique, stable and carrying its index.
juce::String identifierOf (int index);

// The name hosts and the state block know the parameter by; empty outside
// the table.
const char* nameOf (int index) noexcept;

// The meters are read-only outputs, and they and the parameters that
// nothing uses are kept out of hosts' automation.
bool isAutomatable (int index) noexcept;
juce::AudioProcessorParameter::Category categoryOf (int index) noexcept;

// A switch that hosts show as on or off: Bypass and True Peak. They count
// as on from one half up, as hosts' own switches do; the table's flags keep
// their rule (on only at exactly 1).
bool isSwitch (int index) noexcept;

// The text of a setting's value as the processor shows it: two places for
// Threshold, Gain, SatStrength and Ceiling, the pre-stage's release time in
// ms for Release, "On" or "Off" for the switches, nothing for the rest. The
// meters' texts depend on what they measured, not on a value (see
// OutputMeters).
juce::String textFor (int index, float value);

// What a host typed for a value, in the terms textFor shows; the value
// unchanged when the text is no number.
float valueForText (int index, const juce::String& text, float unchanged);
} // namespace parameterTable
