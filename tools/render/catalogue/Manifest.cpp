/*
 * Reads manifest CSV text in two passes. splitRecords turns the characters into records of raw
 * fields, each tagged with the line it starts on. parseManifest then maps the header's column
 * names to positions and builds a row from each later record. Whole-file faults (NUL bytes, an
 * unclosed quote, no records, a bad header) set error and return with no rows; a fault in one row
 * goes into problems and only that row is skipped. Lines holding nothing but blanks never become
 * records, so they count neither as the header nor as rows.
 */
#include "Manifest.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace
{
// Splits the text into records of fields. A record's line is where it
// starts; a quoted field may span lines.
struct Record
{
    int line;
    std::vector<std::string> fields;
};

bool splitRecords (const std::string& text, std::vector<Record>& records, std::string& error)
{
    size_t i = 0;
    if (text.compare (0, 3, "\xEF\xBB\xBF") == 0)
        i = 3;
    int line = 1;
    Record current { 1, {} };
    std::string field;
    // quoted: inside a quoted field now; fieldWasQuoted: this field's quotes have closed, so
    // another quote is plain text; recordHasContent: something other than blanks was seen, which
    // keeps blank lines from becoming records.
    bool quoted = false, fieldWasQuoted = false, recordHasContent = false;
    int quoteLine = 0;
    auto endField = [&]
    {
        current.fields.push_back (field);
        field.clear();
        fieldWasQuoted = false;
    };
    auto endRecord = [&]
    {
        endField();
        if (recordHasContent)
            records.push_back (std::move (current));
        // The next record starts on the current line, which has already been advanced past the
        // line end.
        current = Record { line, {} };
        recordHasContent = false;
    };
    for (; i < text.size(); ++i)
    {
        const char ch = text[i];
        if (quoted)
        {
            if (ch == '"')
            {
                // Inside quotes a doubled quote is one literal quote; a single quote closes
                // quoting, and whatever follows up to the comma joins the same field as plain
                // text.
                if (i + 1 < text.size() && text[i + 1] == '"')
                {
                    field += '"';
                    ++i;
                }
                else
                {
                    quoted = false;
                }
            }
            else
            {
                // A line break inside quotes stays in the field but still counts, so later records
                // keep their true line numbers.
                if (ch == '\n')
                    ++line;
                field += ch;
            }
            continue;
        }
        // A quote opens quoting only as a field's very first character, not even after a space;
        // elsewhere it is kept, so ab"c reads as ab"c.
        if (ch == '"' && field.empty() && ! fieldWasQuoted)
        {
            quoted = fieldWasQuoted = recordHasContent = true;
            quoteLine = line;
        }
        else if (ch == ',')
        {
            endField();
            recordHasContent = true;
        }
        else if (ch == '\n' || ch == '\r')
        {
            // CRLF counts as one line end, and a lone CR ends a line as well.
            if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            ++line;
            endRecord();
        }
        else
        {
            field += ch;
            if (ch != ' ' && ch != '\t')
                recordHasContent = true;
        }
    }
    if (quoted)
    {
        // The message cites the line where the quote opened, not the end of the text.
        error = "line " + std::to_string (quoteLine) + ": a quoted field is never closed";
        return false;
    }
    // The last record needs no final line end; if the text ends with one, the empty record left
    // over is dropped.
    endRecord();
    return true;
}

std::string trimmed (const std::string& s)
{
    const auto b = s.find_first_not_of (" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of (" \t");
    return s.substr (b, e - b + 1);
}

std::string lower (std::string s)
{
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return s;
}
}

Manifest parseManifest (const std::string& text)
{
    Manifest m;
    // A NUL anywhere is taken as binary data and is checked before any splitting.
    if (text.find ('\0') != std::string::npos)
    {
        m.error = "holds NUL bytes: not a CSV text file";
        return m;
    }
    std::vector<Record> records;
    if (! splitRecords (text, records, m.error))
        return m;
    if (records.empty())
    {
        m.error = "is empty: a header row (input,output[,album,target,ceiling]) and a row per track are needed";
        return m;
    }

    const auto& header = records.front();
    std::map<std::string, size_t> columns;
    for (size_t c = 0; c < header.fields.size(); ++c)
    {
        // Names match ignoring case and surrounding blanks, so " Input " maps to input; empty
        // header cells are allowed and their columns ignored.
        const auto name = lower (trimmed (header.fields[c]));
        if (name == "input" || name == "output" || name == "album" || name == "target" || name == "ceiling")
        {
            if (! columns.emplace (name, c).second)
            {
                m.error = "line " + std::to_string (header.line) + ": the column '" + name + "' is named twice";
                return m;
            }
        }
        else if (! name.empty())
        {
            m.error = "line " + std::to_string (header.line) + ": unknown column '" + trimmed (header.fields[c])
                    + "' (the columns are input, output, album, target and ceiling)";
            return m;
        }
    }
    if (columns.count ("input") == 0 || columns.count ("output") == 0)
    {
        m.error = "line " + std::to_string (header.line) + ": the header row must name the columns input and output";
        return m;
    }

    // A column the header lacks, or a record shorter than the header, gives an empty string rather
    // than an error.
    auto field = [&columns] (const Record& r, const char* name) -> std::string
    {
        const auto it = columns.find (name);
        if (it == columns.end() || it->second >= r.fields.size())
            return {};
        return trimmed (r.fields[it->second]);
    };
    for (size_t k = 1; k < records.size(); ++k)
    {
        const auto& r = records[k];
        // Records longer than the header are dropped as problems; shorter ones are kept, with
        // their missing fields empty.
        if (r.fields.size() > header.fields.size())
        {
            m.problems.push_back ({ r.line, "has " + std::to_string (r.fields.size()) + " fields, the header "
                                            + std::to_string (header.fields.size()) });
            continue;
        }
        ManifestRow row;
        row.line = r.line;
        row.input = field (r, "input");
        row.output = field (r, "output");
        row.album = field (r, "album");
        row.target = field (r, "target");
        row.ceiling = field (r, "ceiling");
        if (row.input.empty() || row.output.empty())
        {
            // When both are missing, the missing input is the one reported.
            m.problems.push_back ({ r.line, row.input.empty() ? "has no input" : "has no output" });
            continue;
        }
        m.rows.push_back (std::move (row));
    }
    return m;
}
