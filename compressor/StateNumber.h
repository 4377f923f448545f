#pragma once

#include <JuceHeader.h>

#include <cstddef>
#include <optional>

namespace compressor
{
// The number in a stored state's attribute. A damaged or hand-edited project
// can hold any text where a number belongs, and the framework's reader
// trusts what it is given: its exponent loop overflows a signed int on a
// long run of exponent digits. So text reaches that reader only once it is
// known to be a plain decimal number of a bounded length; anything else is
// no value at all, and each loader does with it what it does with an
// attribute that is not there. Both processors' loaders read through it.
class StateNumber
{
public:
    // Longer than any number the framework writes for a double (about 23
    // characters), short enough that the reader's digit counts stay small.
    static constexpr std::size_t maxLength = 64;
    // Exponent digits after any leading zeros: up to 9999, far past the
    // range of a double, so nothing a double can hold is turned away.
    static constexpr int maxExponentDigits = 4;

    // The value of the text as the framework reads it, when the text is a
    // plain number and that value is finite; otherwise nothing.
    static std::optional<double> read (const juce::String& text);

    // A plain number: an optional sign, digits with at most one point (at
    // least one digit in all), an optional exponent ("e" or "E", an
    // optional sign, one or more digits) and nothing else, in at most
    // maxLength characters. Blanks around it are allowed.
    static bool isPlain (const char* text, std::size_t length) noexcept;
};
} // namespace compressor
