/*
 * Turns a manifest or a folder tree into a CataloguePlan of units of work, and writes that plan to
 * JSON and reads it back. planCatalogue gathers one PlannedRow per track: from parseManifest for a
 * manifest, or from a sorted recursive file walk for a folder. planRows then checks each row's
 * target, input and output, and groups the rows. Rows with an album join one unit per album, rows
 * without one become singles, and each unit gets an id hashed from its album and relative output
 * paths. Rows the manifest reader rejected also become failed units, and all units are finally
 * ordered by their first track's line.
 */
#include "CataloguePlan.h"

#include "AudioFiles.h"
#include "Json.h"
#include "Sha256.h"

#include <cmath>
#include <map>
#include <set>

#include <unistd.h>

// Rejects arguments that name outputs, plots, albums or job counts, then lets parseCommandLine
// check the rest. On success options holds the parsed result with inputs and output emptied; on
// failure only error is set.
bool parseRenderOptions (const std::vector<std::string>& args, CommandLine& options, std::string& error)
{
    // Each argument is compared with each flag both alone and in its 'flag=value' form, so
    // '--jobs=4' is refused as well as '--jobs'.
    for (const auto& a : args)
        for (const char* own : { "-o", "--output", "--plot", "--json", "--demo", "--album", "-f", "--force", "-j", "--jobs" })
            if (a == own || juce::String (a).startsWith (juce::String (own) + "="))
            {
                error = a + ": not a catalogue option (outputs come from the manifest, albums from its album column)";
                return false;
            }
    // The render parser checks every value; a stand-in input and output
    // satisfy its need for files.
    auto withFiles = args;
    withFiles.insert (withFiles.begin(), { "--output", "/nonexistent-veltrane-catalogue/", "/nonexistent-veltrane-catalogue/x.wav" });
    const auto parsed = parseCommandLine (withFiles);
    if (! parsed.run)
    {
        error = parsed.message.empty() ? "bad options" : parsed.message;
        // A parse that stops without running but with exitOk came from a --help or --version
        // request, which has no message of its own, so it gets one here.
        if (parsed.exitCode == exitOk)
            error = "--help and --version are not catalogue options";
        return false;
    }
    options = parsed.options;
    // Clearing these keeps the added paths from reaching any unit; each unit supplies its own
    // tracks.
    options.inputs.clear();
    options.output.clear();
    return true;
}

namespace
{
std::string pathText (const juce::File& f) { return f.getFullPathName().toStdString(); }

// From the album and the outputs' paths relative to the catalogue's folder,
// so that a catalogue keeps its ids when its whole tree moves.
std::string unitId (const std::string& album, const std::vector<CatalogueTrack>& tracks, const juce::File& base)
{
    // Each part ends in a newline, so album 'a' with output 'bc' and album 'ab' with output 'c'
    // give different keys. The id is the first 16 characters of the text sha256::ofText returns.
    std::string key = album + "\n";
    for (const auto& t : tracks)
        key += t.output.getRelativePathFrom (base).toStdString() + "\n";
    return sha256::ofText (key).substr (0, 16);
}

// A target column: a named target or a loudness in LUFS; a ceiling column:
// dBTP. Empty fields keep the catalogue's own.
bool unitTarget (const ManifestRow& row, const CommandLine& o, std::optional<LoudnessTarget>& target,
                 std::optional<double>& ceiling, std::string& error)
{
    // Starting from the catalogue's own target means a row with empty target and ceiling fields
    // leaves both results as the catalogue gives them. ceiling is reset because it is set only for
    // a ceiling column when no target is in force.
    target = o.target;
    ceiling.reset();
    if (! row.target.empty())
    {
        // A row target keeps the other fields of the catalogue target and replaces only lufs, plus
        // ceilingDb for a named target. With no catalogue target, a default LoudnessTarget is the
        // base.
        LoudnessTarget t = o.target.value_or (LoudnessTarget {});
        if (const auto* named = findNamedTarget (row.target))
        {
            t.lufs = named->lufs;
            t.ceilingDb = named->ceilingDb;
        }
        else
        {
            const auto v = juce::String (row.target).trim();
            // A number must hold only sign, digit and point characters and lie within -60..0.
            // '-14' passes, '-14 LUFS' fails on its letters and '-70' fails on the range.
            if (! v.containsOnly ("+-.0123456789") || v.isEmpty() || ! (v.getDoubleValue() >= -60.0 && v.getDoubleValue() <= 0.0))
            {
                // The error lists every named target, separated by commas, so the user sees all
                // the choices.
                std::string names;
                for (const auto& n : namedTargets())
                    names += (names.empty() ? "" : ", ") + std::string (n.name);
                error = "unknown target '" + row.target + "' (a loudness from -60 to 0 LUFS, or one of " + names + ")";
                return false;
            }
            t.lufs = v.getDoubleValue();
        }
        target = t;
    }
    if (! row.ceiling.empty())
    {
        const auto v = juce::String (row.ceiling).trim();
        if (! v.containsOnly ("+-.0123456789") || v.isEmpty() || ! (v.getDoubleValue() >= -20.0 && v.getDoubleValue() <= 0.0))
        {
            error = "ceiling '" + row.ceiling + "' is not a level from -20 to 0 dB";
            return false;
        }
        // With any target in force the ceiling column overrides that target's ceilingDb; the
        // separate ceiling result is used only when there is no target at all.
        if (target)
            target->ceilingDb = v.getDoubleValue();
        else
            ceiling = v.getDoubleValue();
    }
    return true;
}

// Reduces a target and a separate ceiling to one string, shaped '<lufs>/<ceiling>/-' for a target
// and 'none/<ceiling>' for a separate ceiling alone. Two album rows agree only when both parts
// print the same through JsonWriter::number.
std::string targetKey (const std::optional<LoudnessTarget>& t, const std::optional<double>& c)
{
    return (t ? JsonWriter::number (t->lufs) + "/" + JsonWriter::number (t->ceilingDb) : std::string ("none"))
         + "/" + (c ? JsonWriter::number (*c) : std::string ("-"));
}

// One track on its way to a unit: the row as read, its resolved files, its own target and ceiling,
// and the first problem found, which is empty when the row is usable.
struct PlannedRow
{
    ManifestRow row;
    CatalogueTrack track;
    std::optional<LoudnessTarget> target;
    std::optional<double> ceiling;
    std::string problem;
};

// Checks every row, records each problem in plan.problems, and appends the rows to plan as units.
// base is the folder that unit ids are made relative to.
void planRows (std::vector<PlannedRow>& rows, const CommandLine& o, const juce::File& base, CataloguePlan& plan)
{
    // Every input, to refuse an output that would overwrite one.
    std::set<juce::String> inputs;
    // Built from every row, bad ones included, so no output may overwrite any listed input.
    for (const auto& r : rows)
        inputs.insert (r.track.input.getFullPathName());
    // Maps each output path to the indexes of the rows that write it; a list longer than one means
    // a collision.
    std::map<juce::String, std::vector<size_t>> byOutput;
    for (size_t k = 0; k < rows.size(); ++k)
        byOutput[rows[k].track.output.getFullPathName()].push_back (k);

    for (auto& r : rows)
    {
        const auto& in = r.track.input;
        const auto& out = r.track.output;
        std::string why;
        // The checks run in a fixed order and stop at the first one that fails, so a row carries
        // one message: target first, then the input's existence and readability, the output's
        // format, an output that is an input, an output that is a folder, and last duplicate
        // outputs.
        if (! unitTarget (r.row, o, r.target, r.ceiling, why))
            r.problem = why;
        else if (! in.existsAsFile())
            r.problem = pathText (in) + (in.isDirectory() ? ": is a folder, not an audio file" : ": no such file");
        else if (::access (in.getFullPathName().toRawUTF8(), R_OK) != 0)
            r.problem = pathText (in) + ": cannot be read (permission denied)";
        else if (formatForExtension (out.getFileExtension()) == nullptr)
            r.problem = pathText (out) + ": " + whyNotAnOutputFormat (out.getFileExtension());
        else if (inputs.count (out.getFullPathName()) != 0 || isSameFile (in, out))
            r.problem = pathText (out) + ": is an input file; it is never overwritten";
        else if (out.isDirectory())
            r.problem = pathText (out) + ": is a folder";
        else if (const auto& same = byOutput[out.getFullPathName()]; same.size() > 1)
        {
            std::string lines;
            for (auto k : same)
                if (rows[k].row.line != r.row.line)
                    lines += (lines.empty() ? "" : ", ") + std::to_string (rows[k].row.line);
            r.problem = pathText (out) + ": two rows write this same file (also line" + (same.size() > 2 ? "s " : " ") + lines + ")";
        }
        // Rows with a problem still go on to become units, so the report and the exit status count
        // them.
        if (! r.problem.empty())
            plan.problems.push_back ({ r.row.line, r.problem });
    }

    // Albums in the order they first appear, singles where they stand.
    std::map<std::string, size_t> albumUnit;
    for (auto& r : rows)
    {
        // A row without an album is a single: a unit of its own that takes the row's problem as
        // its own, with an id hashed from an empty album and its one output.
        if (r.row.album.empty())
        {
            CatalogueUnit u;
            u.tracks.push_back (r.track);
            u.target = r.target;
            u.ceilingDb = r.ceiling;
            u.problem = r.problem;
            u.id = unitId ({}, u.tracks, base);
            plan.units.push_back (std::move (u));
            continue;
        }
        // emplace inserts only for a new album, storing the index the new unit is about to take;
        // for a known album it returns the existing entry.
        auto [it, isNew] = albumUnit.emplace (r.row.album, plan.units.size());
        if (isNew)
        {
            CatalogueUnit u;
            u.album = r.row.album;
            // An album's target and ceiling come from its first row; each later row is compared
            // with them through targetKey.
            u.target = r.target;
            u.ceilingDb = r.ceiling;
            plan.units.push_back (std::move (u));
        }
        auto& u = plan.units[it->second];
        // Only an album's first problem is kept. A bad track's own message is already in
        // plan.problems, so only the mismatch message, which is new, is added there.
        if (u.problem.empty() && ! r.problem.empty())
            u.problem = "the album is measured as a whole, and its track on line " + std::to_string (r.row.line) + " is unusable: " + r.problem;
        else if (u.problem.empty() && targetKey (u.target, u.ceilingDb) != targetKey (r.target, r.ceiling))
        {
            u.problem = "album mismatch: line " + std::to_string (r.row.line) + " gives the album '" + u.album
                      + "' another target or ceiling than its earlier tracks";
            plan.problems.push_back ({ r.row.line, u.problem });
        }
        // Tracks join even an album that has a problem, so the unit keeps every row for the
        // report.
        u.tracks.push_back (r.track);
    }
    // Album ids are made only after every track has joined, because each id hashes all the album's
    // outputs.
    for (auto& u : plan.units)
        if (! u.album.empty())
            u.id = unitId (u.album, u.tracks, base);
}

// Where a file of the tree goes: the same place under the output root,
// in its own format where that is written, else the --format asked for
// (WAV by default).
juce::File treeOutput (const juce::File& file, const juce::File& root, const juce::File& outputRoot, const std::string& format)
{
    // With root /music, outputRoot /out and file /music/A/01.flac, no --format gives
    // /out/A/01.flac when formatForExtension knows .flac, and /out/A/01.wav when it does not. A
    // --format of X gives /out/A/01.X.
    const auto relative = file.getRelativePathFrom (root);
    auto out = outputRoot.getChildFile (relative);
    if (! format.empty())
        return out.withFileExtension (format);
    if (formatForExtension (file.getFileExtension()) == nullptr)
        return out.withFileExtension ("wav");
    return out;
}
}

// Resets plan, then fills it. Returns false with error only when nothing at all can be planned: a
// missing or unreadable source, a manifest that does not parse, a tree without an output root, an
// output root inside the tree, or a tree with no audio files.
bool planCatalogue (const juce::File& source, const juce::File& outputRoot, const CommandLine& o, CataloguePlan& plan,
                    std::string& error)
{
    plan.units.clear();
    plan.problems.clear();
    plan.source = pathText (source);
    plan.outputRoot = outputRoot;
    std::vector<PlannedRow> rows;

    if (source.isDirectory())
    {
        if (outputRoot == juce::File())
        {
            error = "--output: required with a folder tree (the folder the mastered tree goes to)";
            return false;
        }
        // Outputs inside the tree would be found by the next walk and taken as inputs.
        if (outputRoot == source || outputRoot.isAChildOf (source))
        {
            error = "--output: " + pathText (outputRoot) + " lies inside the folder tree it is made from";
            return false;
        }
        auto files = source.findChildFiles (juce::File::findFiles, true);
        std::vector<juce::File> audio;
        for (const auto& f : files)
            if (isAudioFileExtension (f.getFileExtension()) && ! f.getFileName().startsWithChar ('.'))
                audio.push_back (f);
        // Sorting by full path fixes the order of rows, and so of units, whatever order
        // findChildFiles returns.
        std::sort (audio.begin(), audio.end(), [] (const juce::File& a, const juce::File& b)
                   { return a.getFullPathName().compare (b.getFullPathName()) < 0; });
        if (audio.empty())
        {
            error = pathText (source) + ": holds no audio files";
            return false;
        }
        for (const auto& f : audio)
        {
            PlannedRow r;
            r.track.input = f;
            r.track.output = treeOutput (f, source, outputRoot, o.format);
            r.row.input = pathText (f);
            r.row.output = pathText (r.track.output);
            // Files directly in the tree's folder stay singles. A deeper file joins the album
            // named by its folder's path relative to the tree, e.g. 'Artist/Album' for
            // /music/Artist/Album/01.wav.
            if (f.getParentDirectory() != source)
                r.row.album = f.getParentDirectory().getRelativePathFrom (source).toStdString();
            rows.push_back (std::move (r));
        }
    }
    else
    {
        juce::MemoryBlock bytes;
        if (! source.existsAsFile())
        {
            error = pathText (source) + ": no such manifest or folder";
            return false;
        }
        if (! source.loadFileAsData (bytes))
        {
            error = pathText (source) + ": cannot be read";
            return false;
        }
        const auto manifest = parseManifest (bytes.toString().toStdString());
        if (! manifest.error.empty())
        {
            error = pathText (source) + ": " + manifest.error;
            return false;
        }
        // Copying the reader's problems names each rejected row once; the loop below also turns
        // each of them into a failed unit.
        plan.problems = manifest.problems;
        // Relative manifest paths resolve against the manifest's folder, and getChildFile keeps
        // absolute paths as they are.
        const auto base = source.getParentDirectory();
        for (const auto& row : manifest.rows)
        {
            PlannedRow r;
            r.row = row;
            r.track.line = row.line;
            r.track.input = base.getChildFile (juce::String::fromUTF8 (row.input.c_str()));
            r.track.output = base.getChildFile (juce::String::fromUTF8 (row.output.c_str()));
            rows.push_back (std::move (r));
        }
        // Rows the reader left out are failed units too, so that the report
        // and the exit status count them.
        for (const auto& p : manifest.problems)
        {
            CatalogueUnit u;
            u.problem = "line " + std::to_string (p.line) + ": " + p.message;
            // These units have no outputs to hash, so the id names the line. The one empty track
            // carries that line for sorting and for the report.
            u.id = "line-" + std::to_string (p.line);
            CatalogueTrack t;
            t.line = p.line;
            u.tracks.push_back (t);
            plan.units.push_back (std::move (u));
        }
    }
    // Ids are relative to the output root for a tree and to the manifest's folder for a manifest,
    // so moving either tree as a whole keeps every id.
    planRows (rows, o, source.isDirectory() ? outputRoot : source.getParentDirectory(), plan);
    std::stable_sort (plan.units.begin(), plan.units.end(), [] (const CatalogueUnit& a, const CatalogueUnit& b)
                      { return a.tracks.front().line < b.tracks.front().line; });
    return true;
}

// Writes every field fromJson reads back. Unset files are written as empty strings, and target and
// ceiling keys appear only when set, which is how fromJson tells them apart from zero.
std::string CataloguePlan::toJson() const
{
    JsonWriter w;
    w.beginObject();
    w.key ("source").value (source);
    w.key ("output_root").value (outputRoot == juce::File() ? std::string() : pathText (outputRoot));
    w.key ("render_args").beginArray();
    for (const auto& a : renderArgs)
        w.value (a);
    w.endArray();
    w.key ("shard_size").value (shardSize);
    w.key ("units").beginArray();
    for (const auto& u : units)
    {
        w.beginObject();
        w.key ("id").value (u.id);
        w.key ("album").value (u.album);
        if (u.target)
        {
            w.key ("target_lufs").value (u.target->lufs);
            w.key ("target_ceiling_db").value (u.target->ceilingDb);
        }
        if (u.ceilingDb)
            w.key ("ceiling_db").value (*u.ceilingDb);
        w.key ("problem").value (u.problem);
        w.key ("tracks").beginArray();
        for (const auto& t : u.tracks)
        {
            w.beginObject();
            w.key ("line").value (t.line);
            w.key ("input").value (t.input == juce::File() ? std::string() : pathText (t.input));
            w.key ("output").value (t.output == juce::File() ? std::string() : pathText (t.output));
            w.endObject();
        }
        w.endArray();
        w.endObject();
    }
    w.endArray();
    w.endObject();
    return w.text();
}

// Resets plan, then fills it from text. Returns false with error for text that is not a JSON
// object, or at the first unit lacking an id or tracks; in that case plan keeps the units read
// before it.
bool CataloguePlan::fromJson (const std::string& text, CataloguePlan& plan, std::string& error)
{
    juce::var root;
    if (juce::JSON::parse (juce::String::fromUTF8 (text.c_str(), (int) text.size()), root).failed() || ! root.isObject())
    {
        error = "the plan is damaged (not JSON); run the catalogue command again to make it anew";
        return false;
    }
    auto str = [] (const juce::var& v) { return v.toString().toStdString(); };
    // Empty strings become a default juce::File, matching how toJson writes unset files.
    auto file = [] (const juce::var& v) { return v.toString().isEmpty() ? juce::File() : juce::File (v.toString()); };
    plan = CataloguePlan();
    plan.source = str (root["source"]);
    plan.outputRoot = file (root["output_root"]);
    if (auto* args = root["render_args"].getArray())
        for (const auto& a : *args)
            plan.renderArgs.push_back (str (a));
    // A shard size that is missing (read as 0) or below 1 becomes 1, so numShards never divides by
    // zero.
    plan.shardSize = std::max (1, (int) root["shard_size"]);
    if (auto* units = root["units"].getArray())
        for (const auto& uv : *units)
        {
            CatalogueUnit u;
            u.id = str (uv["id"]);
            u.album = str (uv["album"]);
            u.problem = str (uv["problem"]);
            if (uv.hasProperty ("target_lufs"))
                u.target = LoudnessTarget { (double) uv["target_lufs"], (double) uv["target_ceiling_db"], true };
            if (uv.hasProperty ("ceiling_db"))
                u.ceilingDb = (double) uv["ceiling_db"];
            if (auto* tracks = uv["tracks"].getArray())
                for (const auto& tv : *tracks)
                    u.tracks.push_back ({ (int) tv["line"], file (tv["input"]), file (tv["output"]) });
            if (u.id.empty() || u.tracks.empty())
            {
                error = "the plan is damaged (a unit without id or tracks); run the catalogue command again";
                return false;
            }
            plan.units.push_back (std::move (u));
        }
    return true;
}
