#pragma once

#include <optional>

// The output gain (parameter 1) that goes with the threshold, the ceiling
// and the auto-gain switch. The gain parameter g gives 10^(1.5 g - 0.5), the
// threshold t holds peaks at 10^-t and the ceiling c is 10^-c, so
// g = (t - c + 0.5) / 1.5 makes up the threshold's reduction and puts peaks
// at the ceiling. With auto-gain off the ceiling alone sets the gain
// (g = (0.5 - c) / 1.5) and switching auto-gain off returns it to 0 dB.
//
// The processor applies this whenever one of the three controls changes, so
// that what is heard never depends on whether the window is open. Each case
// keeps the arithmetic the window has always used for it, down to the
// single-precision subtraction when the switch turns on, so that projects
// and automation give the same gain to the bit.
namespace autogain
{
enum class Control { threshold, ceiling, autoGainSwitch };

// The new gain after `written` changed to the values given, or nothing when
// the gain stays as it is (the threshold moving with auto-gain off).
inline std::optional<float> gainAfter (Control written, float threshold, float ceiling, bool autoGainOn) noexcept
{
    switch (written)
    {
        case Control::threshold:
            if (! autoGainOn)
                return std::nullopt;
            return (float) (((double) threshold - (double) ceiling + 0.5) / 1.5);

        case Control::ceiling:
            if (autoGainOn)
                return (float) (((double) threshold - (double) ceiling + 0.5) / 1.5);
            return (float) ((0.5 - (double) ceiling) / 1.5);

        case Control::autoGainSwitch:
            if (autoGainOn)
                return (float) (((double) (threshold - ceiling) + 0.5) / 1.5);
            return 1.0f / 3.0f;
    }
    return std::nullopt;
}
} // namespace autogain
