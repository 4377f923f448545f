#pragma once

#include <optional>
#include <string>

#include "processor/StoredSettings.h"

class LimiterFilter;

// The limiter's controls in the units a user thinks in. An option left
// unset keeps the processor's own default.
struct LimiterSettings
{
    std::optional<double> thresholdDb;  // 0 to -20 dB
    std::optional<double> ceilingDb;    // 0 to -20 dB
    std::optional<double> lookaheadMs;  // 1 to 5 ms
    std::optional<double> attackMs;     // the attack knob's reach, 0.22 to 180.95 ms
    std::optional<double> releaseMs;    // the release knob's reach, 32.78 to 1801.2 ms
    std::optional<bool> autoGain;       // default on
    std::optional<double> gainDb;       // -10 to +20 dB, only with auto-gain off
    std::optional<bool> stereoLink;     // default on
    std::optional<int> ditherBits;      // 0 (off), 16, 18, 20, 22 or 24
    std::optional<bool> truePeak;       // default off
    // A preset's settings (--preset), applied first; every option above
    // that is given overrides its value.
    std::optional<StoredSettings> preset;
};

// Conversions between user units and the processor's normalised parameter
// values. They invert the processor's own formulas (the knob read-outs for
// attack and release, which are computed at 44.1 kHz and so mean the same
// time at every rate).
namespace parameterUnits
{
    double thresholdFromDb (double db);
    double ceilingFromDb (double db);
    double lookaheadFromMs (double ms);
    double attackFromMs (double ms);
    double releaseFromMs (double ms);
    double attackToMs (double value);
    double releaseToMs (double value);
    double gainFromDb (double db);
    double ditherFromBits (int bits);

    // The output gain that brings a peak limited to the threshold up (or
    // down) to the ceiling: gainLinear = 10^(threshold - ceiling).
    double autoGain (double thresholdValue, double ceilingValue);
    // With auto-gain off and no gain of its own, the output gain follows
    // the ceiling, as the window's ceiling knob does.
    double gainFollowingCeiling (double ceilingValue);
}

// Checks every value against its range. Returns an empty string when all
// is well, else a one-line message naming the option.
std::string validate (const LimiterSettings& settings);

// Writes the settings into the processor's parameters (after validate).
void applySettings (const LimiterSettings& settings, LimiterFilter& limiter);

// One line describing what the processor is set to, in user units.
std::string describeSettings (LimiterFilter& limiter);
