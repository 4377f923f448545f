/*
 * Decides whether a stored attribute's text is a plain decimal number before the framework's
 * double reader sees it. isPlain trims surrounding blanks, walks the sign, the mantissa and the
 * exponent, and accepts only if it consumed every character. read then hands the reader a bounded,
 * zero-terminated copy of just that text, and refuses non-finite results.
 */
#include "compressor/StateNumber.h"

#include <cmath>
#include <cstring>

namespace compressor
{
namespace
{
bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

// The text without the blanks around it.
void trim (const char*& text, std::size_t& length) noexcept
{
    while (length > 0 && isBlank (text[0]))
        ++text, --length;

    while (length > 0 && isBlank (text[length - 1]))
        --length;
}
} // namespace

bool StateNumber::isPlain (const char* text, std::size_t length) noexcept
{
    trim (text, length);

    // Bounding the trimmed length here is also what lets read copy into a fixed buffer.
    if (length == 0 || length > maxLength)
        return false;

    std::size_t i = 0;

    if (text[i] == '+' || text[i] == '-')
        ++i;

    int mantissaDigits = 0;

    for (; i < length && isDigit (text[i]); ++i)
        ++mantissaDigits;

    if (i < length && text[i] == '.')
        for (++i; i < length && isDigit (text[i]); ++i)
            ++mantissaDigits;

    // A lone "." or sign has no digit and fails, while ".5" and "5." pass.
    if (mantissaDigits == 0)
        return false;

    if (i < length && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;

        if (i < length && (text[i] == '+' || text[i] == '-'))
            ++i;

        const auto firstDigit = i;
        int significantDigits = 0;

        // Leading exponent zeros are not counted, so "1e00005" passes with one digit and "1e12345"
        // fails with five.
        for (; i < length && isDigit (text[i]); ++i)
            if (significantDigits > 0 || text[i] != '0')
                ++significantDigits;

        if (i == firstDigit || significantDigits > maxExponentDigits)
            return false;
    }

    // Trailing text, such as the "x" in "1.5x", leaves i short of the end.
    return i == length;
}

std::optional<double> StateNumber::read (const juce::String& text)
{
    const char* utf8 = text.toRawUTF8();
    std::size_t length = std::strlen (utf8);

    if (! isPlain (utf8, length))
        return {};

    // The framework's own reader, given the plain number alone: every text
    // that passes reads exactly as it always has.
    trim (utf8, length);
    char plain[maxLength + 1];
    std::memcpy (plain, utf8, length);
    plain[length] = '\0';

    const double value = juce::CharacterFunctions::getDoubleValue (juce::CharPointer_UTF8 (plain));

    // An exponent beyond a double's range can give a non-finite value.
    if (! std::isfinite (value))
        return {};

    return value;
}
} // namespace compressor
