// Feeds arbitrary bytes to the catalogue's manifest reader: it must never
// crash or read out of bounds, and what it accepts must hold together
// (every row with an input and an output, rows in the order of the file,
// line numbers within it).
#include "tools/render/catalogue/Manifest.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    const auto manifest = parseManifest (text);
    const int lines = 1 + (int) std::count (text.begin(), text.end(), '\n') + (int) std::count (text.begin(), text.end(), '\r');
    int previous = 0;
    for (const auto& row : manifest.rows)
    {
        if (row.input.empty() || row.output.empty() || row.line <= previous || row.line > lines)
            std::abort();
        previous = row.line;
    }
    for (const auto& problem : manifest.problems)
        if (problem.line < 1 || problem.line > lines || problem.message.empty())
            std::abort();
    if (! manifest.error.empty() && ! manifest.rows.empty())
        std::abort();
    return 0;
}
