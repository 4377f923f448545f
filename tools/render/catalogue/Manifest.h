#pragma once

#include <string>
#include <vector>

// A catalogue's manifest: a CSV file with a header row naming its columns,
// `input` and `output` always, `album`, `target` and `ceiling` where
// wanted, one track a row. Quoting follows RFC 4180 (fields in double
// quotes may hold commas, line breaks and doubled quotes); a UTF-8 byte
// order mark and CRLF line ends are taken as they come. Reading the text
// touches no file: paths are checked when the plan is made.
struct ManifestRow
{
    int line = 0;            // where the row starts in the file, from 1
    std::string input, output, album, target, ceiling;
};

struct ManifestProblem
{
    int line = 0;            // 0: the file as a whole
    std::string message;
};

struct Manifest
{
    std::vector<ManifestRow> rows;
    std::vector<ManifestProblem> problems;   // rows left out, each with its reason
    std::string error;                       // the file as a whole is unusable (no header, ...)
};

Manifest parseManifest (const std::string& text);
