#include "RenderSettings.h"

#include "processor/LimiterFilter.h"

#include <cmath>
#include <sstream>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace parameterUnits
{
// The knobs show attack and release as 1000 / (coefficient x 44100) ms,
// where the coefficient is 10^(value x slope + offset).
static double timeFromValue (double value, double slope, double offset)
{
    return 1000.0 / (std::pow (10.0, value * slope + offset) * 44100.0);
}

static double valueFromTime (double ms, double slope, double offset)
{
    return (std::log10 (1000.0 / (ms * 44100.0)) - offset) / slope;
}

double thresholdFromDb (double db)    { return -db / 20.0; }
double ceilingFromDb (double db)      { return -db / 20.0; }
double lookaheadFromMs (double ms)    { return ms / 5.0; }
double attackFromMs (double ms)       { return valueFromTime (ms, -3.9, -0.002); }
double releaseFromMs (double ms)      { return valueFromTime (ms, -2.9, -2.0); }
double attackToMs (double value)      { return timeFromValue (value, -3.9, -0.002); }
double releaseToMs (double value)     { return timeFromValue (value, -2.9, -2.0); }

// gainLinear = 10^(1.5 v - 0.5), so v = (dB / 20 + 0.5) / 1.5.
double gainFromDb (double db)         { return (db / 20.0 + 0.5) / 1.5; }

// The dither menu's entries 1 (off) to 6 (24 bits) are written as id / 9.9.
double ditherFromBits (int bits)
{
    const int id = bits == 0 ? 1 : (bits - 12) / 2;
    return id / 9.9;
}

double autoGain (double thresholdValue, double ceilingValue)
{
    return (thresholdValue - ceilingValue + 0.5) / 1.5;
}

double gainFollowingCeiling (double ceilingValue)
{
    return (0.5 - ceilingValue) / 1.5;
}
}

namespace
{
// The attack and release knobs reach from these values to 1.0.
constexpr double attackKnobMinimum = 0.25;
constexpr double releaseKnobMinimum = 0.4;

std::string formatNumber (double v, int decimals)
{
    return juce::String (v, decimals).toStdString();
}

std::string rangeError (const char* option, double value, double lo, double hi, const char* unit, int decimals)
{
    std::ostringstream s;
    s << option << ": " << value << ' ' << unit << " is outside " << formatNumber (lo, decimals)
      << " to " << formatNumber (hi, decimals) << ' ' << unit;
    return s.str();
}

// A value typed from a knob's read-out is rounded, so the range check
// allows half a displayed digit beyond either end.
bool inRange (double v, double lo, double hi, double slack)
{
    return std::isfinite (v) && v >= lo - slack && v <= hi + slack;
}
}

std::string validate (const LimiterSettings& s)
{
    using namespace parameterUnits;

    if (s.thresholdDb && ! inRange (*s.thresholdDb, -20.0, 0.0, 0.0))
        return rangeError ("--threshold", *s.thresholdDb, -20.0, 0.0, "dB", 0);
    if (s.ceilingDb && ! inRange (*s.ceilingDb, -20.0, 0.0, 0.0))
        return rangeError ("--ceiling", *s.ceilingDb, -20.0, 0.0, "dB", 0);
    if (s.lookaheadMs && ! inRange (*s.lookaheadMs, 1.0, 5.0, 0.0))
        return rangeError ("--lookahead", *s.lookaheadMs, 1.0, 5.0, "ms", 0);
    if (s.attackMs && ! inRange (*s.attackMs, attackToMs (attackKnobMinimum), attackToMs (1.0), 0.005))
        return rangeError ("--attack", *s.attackMs, attackToMs (attackKnobMinimum), attackToMs (1.0), "ms", 2);
    if (s.releaseMs && ! inRange (*s.releaseMs, releaseToMs (releaseKnobMinimum), releaseToMs (1.0), 0.005))
        return rangeError ("--release", *s.releaseMs, releaseToMs (releaseKnobMinimum), releaseToMs (1.0), "ms", 2);
    if (s.gainDb)
    {
        if (! inRange (*s.gainDb, -10.0, 20.0, 0.0))
            return rangeError ("--gain", *s.gainDb, -10.0, 20.0, "dB", 0);
        if (s.autoGain.value_or (false))
            return "--gain: needs --auto-gain off (auto-gain sets the gain from the threshold and the ceiling)";
    }
    if (s.ditherBits)
    {
        const int b = *s.ditherBits;
        if (! (b == 0 || b == 16 || b == 18 || b == 20 || b == 22 || b == 24))
            return "--dither: " + std::to_string (b) + " is not one of off, 16, 18, 20, 22, 24";
    }
    return {};
}

void applySettings (const LimiterSettings& s, LimiterFilter& limiter)
{
    using namespace parameterUnits;
    auto set = [&limiter] (int index, double v) { limiter.setParameter (index, (float) v); };
    if (s.preset)
        limiter.applySettings (*s.preset);

    if (s.thresholdDb) set (LimiterFilter::thresholdIndex, thresholdFromDb (*s.thresholdDb));
    if (s.ceilingDb)   set (LimiterFilter::ceilingIndex, ceilingFromDb (*s.ceilingDb));
    if (s.lookaheadMs) set (LimiterFilter::lookaheadIndex, lookaheadFromMs (*s.lookaheadMs));
    if (s.attackMs)    set (LimiterFilter::attackIndex, juce::jlimit (attackKnobMinimum, 1.0, attackFromMs (*s.attackMs)));
    if (s.releaseMs)   set (LimiterFilter::releaseIndex, juce::jlimit (releaseKnobMinimum, 1.0, releaseFromMs (*s.releaseMs)));
    if (s.stereoLink)  set (LimiterFilter::stereoLinkIndex, *s.stereoLink ? 1.0 : 0.0);
    if (s.ditherBits)  set (LimiterFilter::ditherIndex, ditherFromBits (*s.ditherBits));
    if (s.truePeak)    limiter.setTruePeak (*s.truePeak);

    // A gain of its own implies auto-gain off unless auto-gain was asked
    // for, which validate() rejects.
    // A preset keeps its own gain, as the window saved it, unless an option
    // here moves what the gain follows.
    if (s.preset && ! s.thresholdDb && ! s.ceilingDb && ! s.gainDb && ! s.autoGain)
        return;
    const bool presetAutoGain = ! s.preset || s.preset->values[LimiterFilter::autoGainIndex] == 1.0f;
    const bool autoGainOn = s.autoGain.value_or (s.gainDb ? false : presetAutoGain);
    set (LimiterFilter::autoGainIndex, autoGainOn ? 1.0 : 0.0);

    // The gain is derived from the parameters as stored (floats), as the
    // window does.
    const double thr = limiter.getParameter (LimiterFilter::thresholdIndex);
    const double ceil = limiter.getParameter (LimiterFilter::ceilingIndex);
    if (autoGainOn)
        set (LimiterFilter::gainIndex, autoGain (thr, ceil));
    else if (s.gainDb)
        set (LimiterFilter::gainIndex, gainFromDb (*s.gainDb));
    else if (s.preset && ! s.ceilingDb && ! s.autoGain)
        return;   // auto-gain off in the preset: the threshold leaves its gain alone
    else
        set (LimiterFilter::gainIndex, gainFollowingCeiling (ceil));
}

std::string describeSettings (LimiterFilter& limiter)
{
    using namespace parameterUnits;
    auto p = [&limiter] (int index) { return (double) limiter.getParameter (index); };

    const int q = (int) (limiter.getParameter (LimiterFilter::ditherIndex) * 10.0f);
    const std::string dither = q >= 2 ? std::to_string (2 * q + 12) + " bit" : std::string ("off");
    const double gainDb = 20.0 * (1.5 * p (LimiterFilter::gainIndex) - 0.5);

    // With auto-gain off the ceiling does not bound anything: the peaks land
    // at the threshold plus the gain, wherever that is.
    const bool autoGainOn = p (LimiterFilter::autoGainIndex) == 1.0;
    const double thresholdDb = -20.0 * p (LimiterFilter::thresholdIndex);
    const double peaksDb = thresholdDb + gainDb;

    std::ostringstream s;
    s << "threshold " << formatNumber (thresholdDb, 1) << " dB";
    if (autoGainOn)
        s << ", ceiling " << formatNumber (-20.0 * p (LimiterFilter::ceilingIndex), 1) << " dB";
    else
        s << ", no ceiling (peaks at " << (peaksDb >= 0.05 ? "+" : "") << formatNumber (peaksDb, 1) << " dB)";
    s << ", look-ahead " << formatNumber (5.0 * p (LimiterFilter::lookaheadIndex), 1) << " ms"
      << ", attack " << formatNumber (attackToMs (p (LimiterFilter::attackIndex)), 2) << " ms"
      << ", release " << formatNumber (releaseToMs (p (LimiterFilter::releaseIndex)), 2) << " ms"
      << ", gain " << (gainDb >= 0.0 ? "+" : "") << formatNumber (gainDb, 2) << " dB"
      << (autoGainOn ? " (auto)" : "")
      << ", stereo link " << (p (LimiterFilter::stereoLinkIndex) == 1.0 ? "on" : "off")
      << ", dither " << dither
      << ", true peak " << (limiter.isTruePeak() ? "on" : "off");
    return s.str();
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
