#include "compressor/StateText.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace compressor
{
namespace
{
// Our state blocks hold one or two elements; anything with this many '<' is
// not ours, and the parser recurses once per level.
constexpr int maxTagOpenings = 64;

// Strict UTF-8 check (no overlong forms, no surrogates, nothing above
// U+10FFFF). The framework's decoder trusts its input and may read past
// the end of a truncated sequence, so state text is checked first.
bool isValidUtf8 (const unsigned char* text, size_t numBytes) noexcept
{
    size_t i = 0;

    while (i < numBytes)
    {
        const unsigned lead = text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra;
        std::uint32_t codePoint;
        std::uint32_t smallest;

        if ((lead & 0xe0) == 0xc0)      { extra = 1; codePoint = lead & 0x1f; smallest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0f; smallest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07; smallest = 0x10000; }
        else return false;

        if (numBytes - i <= extra)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            const unsigned next = text[i + k];

            if ((next & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (next & 0x3f);
        }

        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}

// Every "&" starts one of the five predefined entities or a complete
// numeric character reference ("&#123;" or "&#x7b;"). The framework's parser
// steps past the end of its buffer on an unfinished hexadecimal reference,
// and parses an unknown entity that begins with "<" as markup, again
// reading past the end; our own state never holds anything but these.
bool referencesAreSimple (const char* text, size_t length) noexcept
{
    static const char* const predefined[] = { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" };

    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] != '&')
            continue;

        bool known = false;
        for (const char* entity : predefined)
        {
            const size_t n = std::strlen (entity);
            if (length - i >= n && std::memcmp (text + i, entity, n) == 0)
            {
                known = true;
                i += n - 1;
                break;
            }
        }
        if (known)
            continue;

        size_t j = i + 1;
        if (j >= length || text[j] != '#')
            return false;
        ++j;
        const bool hex = j < length && (text[j] == 'x' || text[j] == 'X');
        if (hex)
            ++j;

        const size_t firstDigit = j;
        while (j < length && (hex ? std::isxdigit ((unsigned char) text[j]) != 0
                                  : (text[j] >= '0' && text[j] <= '9')))
            ++j;

        const size_t digits = j - firstDigit;
        if (digits == 0 || digits > (hex ? 8u : 12u) || j >= length || text[j] != ';')
            return false;
        i = j;
    }
    return true;
}
} // namespace

// The document in a state block's text, or nothing. The text ends at its
// first zero byte. Besides what fails to parse, this turns away text the
// framework's parser cannot take safely: invalid UTF-8, a DTD (its entity
// expansion can recurse without end), processing instructions inside the
// document, entities other than the predefined ones and complete numeric
// references, and deep nesting (one stack frame pair per level).
std::unique_ptr<juce::XmlElement> parseStateText (const char* text, int numBytes)
{
    const auto* end = static_cast<const char*> (std::memchr (text, 0, (size_t) numBytes));
    const auto length = end != nullptr ? (size_t) (end - text) : (size_t) numBytes;

    if (length == 0 || ! isValidUtf8 (reinterpret_cast<const unsigned char*> (text), length))
        return {};

    if (std::count (text, text + length, '<') > maxTagOpenings)
        return {};

    if (! referencesAreSimple (text, length))
        return {};

    const auto document = juce::String::fromUTF8 (text, (int) length);

    if (document.contains ("<!DOCTYPE"))
        return {};

    // A processing instruction anywhere but before the root element makes
    // the framework's parser loop for ever (it skips the instruction, finds
    // text, rolls back to before the instruction and starts again). Ours
    // only ever have the XML declaration at the top.
    const auto body = document.trimStart();
    const int declarationEnd = body.startsWith ("<?") ? body.indexOf ("?>") : 0;
    if (declarationEnd < 0 || body.indexOf (declarationEnd, "<?") >= 0)
        return {};

    return juce::XmlDocument::parse (document);
}
} // namespace compressor
