#pragma once

#include <string>
#include <vector>

// A small JSON writer with a fixed layout, so that the same figures always
// give the same bytes (the catalogue's records and reports are compared
// across machines and runs). Numbers are written as numbers; minus
// infinity (silence) and other non-finite values as null.
class JsonWriter
{
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key (const std::string& name);
    JsonWriter& value (const std::string& text);
    JsonWriter& value (const char* text) { return value (std::string (text)); }
    // decimals < 0: enough digits to read the same double back.
    JsonWriter& value (double number, int decimals = -1);
    JsonWriter& value (long long number);
    JsonWriter& value (int number) { return value ((long long) number); }
    JsonWriter& value (bool flag);
    JsonWriter& null();
    JsonWriter& raw (const std::string& json);   // an already-written value

    const std::string& text() const noexcept { return out; }

    static std::string quoted (const std::string& text);
    // The number as JSON writes it (null when not finite).
    static std::string number (double value, int decimals = -1);

private:
    void beforeValue();
    void newline();

    std::string out;
    std::vector<bool> first;   // per open container: nothing in it yet
    bool afterKey = false;
};
