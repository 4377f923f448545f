/*
 * Builds JSON text into one string, appending as calls arrive. Each open container pushes a flag
 * onto `first` that stays true until its first member. beforeValue uses that flag to put a comma
 * and a new tab-indented line before every member but the first, and afterKey keeps the value
 * after a key on the key's line. Calls must nest: each begin needs its end, and a key belongs
 * inside an object just before its value. Closing the outermost container adds a final newline.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string JsonWriter::quoted (const std::string& text)
{
    std::string s = "\"";
    for (const char c : text)
    {
        const auto ch = (unsigned char) c;
        switch (ch)
        {
            case '"':  s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            default:
                if (ch < 0x20)
                {
                    char esc[8];
                    std::snprintf (esc, sizeof (esc), "\\u%04x", ch);
                    s += esc;
                }
                else
                {
                    s += (char) ch;
                }
        }
    }
    return s + "\"";
}

std::string JsonWriter::number (double v, int decimals)
{
    if (! std::isfinite (v))
        return "null";
    char text[64];
    if (decimals >= 0)
    {
        // Example: -0.0004 with 3 decimals prints "-0.000", which the check below turns into
        // "0.000".
        std::snprintf (text, sizeof (text), "%.*f", decimals, v);
        // "-0.000" and "0.000" are the same figure: one spelling for both.
        bool allZero = true;
        for (const char* p = text; *p != 0; ++p)
            if (*p >= '1' && *p <= '9')
                allZero = false;
        if (allZero && text[0] == '-')
            return std::string (text + 1);
        return text;
    }
    // The shortest spelling that reads back as the same double.
    for (int digits = 15; digits <= 17; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, v);
        if (std::strtod (text, nullptr) == v)
            break;
    }
    return text;
}

void JsonWriter::newline()
{
    out += '\n';
    out.append (first.size(), '\t');
}

void JsonWriter::beforeValue()
{
    if (afterKey)
    {
        afterKey = false;
        return;
    }
    if (! first.empty())
    {
        // A member after the first gets a comma; the first only clears its flag. Either way a new
        // line starts, indented by the depth.
        if (! first.back())
            out += ',';
        first.back() = false;
        newline();
    }
}

JsonWriter& JsonWriter::beginObject() { beforeValue(); out += '{'; first.push_back (true); return *this; }
JsonWriter& JsonWriter::beginArray()  { beforeValue(); out += '['; first.push_back (true); return *this; }

JsonWriter& JsonWriter::endObject()
{
    // A container that got no members closes right after its opening bracket, giving {} or [].
    const bool empty = first.back();
    first.pop_back();
    if (! empty)
        newline();
    out += '}';
    if (first.empty())
        out += '\n';
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    const bool empty = first.back();
    first.pop_back();
    if (! empty)
        newline();
    out += ']';
    if (first.empty())
        out += '\n';
    return *this;
}

JsonWriter& JsonWriter::key (const std::string& name)
{
    beforeValue();
    out += quoted (name) + ": ";
    afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::value (const std::string& text) { beforeValue(); out += quoted (text); return *this; }
JsonWriter& JsonWriter::value (double v, int decimals) { beforeValue(); out += number (v, decimals); return *this; }
JsonWriter& JsonWriter::value (long long v) { beforeValue(); out += std::to_string (v); return *this; }
JsonWriter& JsonWriter::value (bool v) { beforeValue(); out += v ? "true" : "false"; return *this; }
JsonWriter& JsonWriter::null() { beforeValue(); out += "null"; return *this; }
JsonWriter& JsonWriter::raw (const std::string& json)
{
    beforeValue();
    // Its lines indented to where it stands.
    std::string text = json;
    // Trailing newlines are dropped so the value ends where any other value would; each inner
    // newline then gets the current depth of tabs.
    while (! text.empty() && text.back() == '\n')
        text.pop_back();
    for (char c : text)
    {
        out += c;
        if (c == '\n')
            out.append (first.size(), '\t');
    }
    return *this;
}
