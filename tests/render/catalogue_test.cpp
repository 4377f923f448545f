// Catalogues: the manifest reader, the plan's checks (one line per bad row,
// the good units go on), resuming by fingerprint, and the report's figures
// against libebur128 run on the outputs.
#include "RenderTestSupport.h"

#include "catalogue/CatalogueCommand.h"
#include "catalogue/CataloguePlan.h"
#include "catalogue/Manifest.h"
#include "Folders.h"

#include <ebur128.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace renderTest;

namespace
{
// Captures the catalogue command's output and error text for searching, as runCli does for the
// render command.
CliResult runCatalogue (const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int code = runCatalogueCommand (args, out, err, nullptr);
    return { code, out.str(), err.str() };
}

void writeText (const juce::File& file, const std::string& text)
{
    // Parent folders are made first, so a path such as work/sub/file can be written in one call.
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (juce::String::fromUTF8 (text.c_str()), false, false, nullptr));
}

juce::var readJson (const juce::File& file)
{
    juce::var v;
    // A parse failure fails the test and names the file; the caller still gets whatever parse left
    // in v.
    EXPECT_TRUE (juce::JSON::parse (file.loadFileAsString(), v).wasOk()) << file.getFullPathName();
    return v;
}

std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    // The size is appended to the text, so two files whose text matches but whose lengths differ
    // still compare unequal; the result is used only for equality.
    return m.toString().toStdString() + std::to_string (m.getSize());
}

// A small catalogue: an album of two tracks, and two singles.
void writeSmallCatalogue (const TempFolder& t)
{
    t["in"].createDirectory();
    // Mixed formats, rates and channel counts: the album has a 1 s 24-bit WAV and a 1.5 s 16-bit
    // FLAC (66150 / 44100), and the singles are a 16-bit stereo file and a 24-bit mono file at 48
    // kHz.
    writeAudio (t["in/a1.wav"], sine (2, 44100, 44100, 220, 0.3f), 44100, 24);
    writeAudio (t["in/a2.flac"], sine (2, 66150, 44100, 330, 0.6f), 44100, 16);
    writeAudio (t["in/s1.wav"], sine (2, 30000, 44100, 440, 0.9f), 44100, 16);
    writeAudio (t["in/s2.wav"], sine (1, 40000, 48000, 550, 0.2f), 48000, 24);
    // The two rows naming "Album" form one unit, and each single with an empty album is a unit of
    // its own; that is why three unit records appear later.
    writeText (t["manifest.csv"], "input,output,album\n"
                                  "in/a1.wav,out/album/a1.wav,Album\n"
                                  "in/a2.flac,out/album/a2.flac,Album\n"
                                  "in/s1.wav,out/s1.flac,\n"
                                  "in/s2.wav,out/s2.wav,\n");
}
}

TEST (CatalogueManifest, ReadsQuotedFieldsAndRefusesWhatIsNotAManifest)
{
    // The header's column names are expected to match despite mixed case and spaces around them,
    // and CRLF line endings are accepted.
    const auto m = parseManifest ("\xEF\xBB\xBF" "Input , OUTPUT,album,target\r\n"
                                  "\"a, b.wav\",\"out \"\"1\"\".wav\",\"Album\nTwo\",-14\r\n"
                                  "\r\n"
                                  "c.wav,d.wav\n"
                                  "e.wav,,x\n"
                                  "f.wav,g.wav,h,i,j\n");
    ASSERT_TRUE (m.error.empty()) << m.error;
    // Only the quoted row and c.wav,d.wav become rows; the blank line is skipped, and the rows
    // with an empty output or too many columns become problems.
    ASSERT_EQ (m.rows.size(), 2u);
    EXPECT_EQ (m.rows[0].input, "a, b.wav");
    EXPECT_EQ (m.rows[0].output, "out \"1\".wav");
    EXPECT_EQ (m.rows[0].album, "Album\nTwo");
    EXPECT_EQ (m.rows[0].target, "-14");
    EXPECT_EQ (m.rows[1].line, 5);            // after a row spanning two lines and a blank one
    ASSERT_EQ (m.problems.size(), 2u);
    EXPECT_EQ (m.problems[0].line, 6);
    EXPECT_EQ (m.problems[1].line, 7);

    // An error here refuses the whole manifest, unlike a problem, which rejects one row; each text
    // must give an error containing its phrase.
    const struct { const char* text; const char* says; } bad[] {
        { "", "empty" },
        { "input,album\nx,y\n", "input and output" },
        { "input,output,colour\n", "unknown column" },
        { "input,output,input\n", "named twice" },
        { "input,output\n\"a.wav,b.wav\n", "never closed" },
    };
    for (const auto& b : bad)
        EXPECT_NE (parseManifest (b.text).error.find (b.says), std::string::npos) << b.text;
    // The length 26 is passed so the embedded NUL stays in the string; without it the text would
    // end after "a".
    EXPECT_NE (parseManifest (std::string ("input,output\na\0.wav,b.wav\n", 26)).error, "");
}

TEST (Catalogue, BadRowsGetOneLineEachAndTheGoodUnitsGoOn)
{
    TempFolder t;
    writeSmallCatalogue (t);
    writeText (t["manifest.csv"], "input,output,album,target,ceiling\n"
                                  "in/a1.wav,out/a1.wav,Album,-16,\n"
                                  "in/a2.flac,out/a2.wav,Album,-14,\n"          // album mismatch
                                  "in/missing.wav,out/m.wav,,,\n"               // missing input
                                  "in/s1.wav,out/same.wav,,,\n"                 // two rows, one output
                                  "in/s2.wav,out/same.wav,,,\n"
                                  "in/s1.wav,in/s2.wav,,,\n"                    // an output that is an input
                                  "in/s1.wav,out/t.wav,,loudest,\n"             // unknown target
                                  "in/s1.wav,out/c.mp3,,,\n"                    // not an output format
                                  "in/s2.wav,out/good.wav,,,-2\n");
    const auto r = runCatalogue ({ t.path ("manifest.csv"), "--work", t.path ("work"), "-q" });
    // Exit code 1 means some units failed while others finished; a bad command line gives 2
    // instead.
    EXPECT_EQ (r.exitCode, 1);
    for (const char* says : { "manifest.csv:3: album mismatch", "manifest.csv:4: ", "no such file",
                              "manifest.csv:5: ", "manifest.csv:6: ", "two rows write this same file",
                              "manifest.csv:7: ", "is an input file", "manifest.csv:8: unknown target 'loudest'",
                              "manifest.csv:9: ", "read but not written" })
        EXPECT_NE (r.err.find (says), std::string::npos) << says << "\n" << r.err;
    EXPECT_EQ (r.err.find ("manifest.csv:10:"), std::string::npos) << r.err;
    EXPECT_TRUE (t["out/good.wav"].existsAsFile());
    EXPECT_FALSE (t["out/a1.wav"].existsAsFile());   // its album is refused as a whole
    EXPECT_TRUE (t["in/s2.wav"].existsAsFile());

    const auto report = readJson (t["work/report.json"]);
    EXPECT_EQ ((int) report["summary"]["units_done"], 1);
    // Seven failed units: the album from rows 2 and 3, the missing input, the two rows sharing
    // out/same.wav, the row writing over an input, the unknown target and the mp3; only row 10 is
    // done.
    EXPECT_EQ ((int) report["summary"]["units_failed"], 7);
    EXPECT_EQ (report["summary"]["failures"].size(), 7);
}

TEST (Catalogue, RerunsSkipFinishedUnitsAndRedoChangedOnes)
{
    TempFolder t;
    writeSmallCatalogue (t);
    // Index 4 holds the target value, which the last step of the test changes.
    const std::vector<std::string> command { t.path ("manifest.csv"), "--work", t.path ("work"), "--target-lufs", "-16", "-q" };
    auto r = runCatalogue (command);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const juce::File records = t["work/units"];
    // Maps each unit record's file name to its contents and size, so comparing two snapshots shows
    // which records were rewritten.
    auto snapshot = [&]
    {
        std::map<std::string, std::string> s;
        for (const auto& f : records.findChildFiles (juce::File::findFiles, false, "*.json"))
            s[f.getFileName().toStdString()] = bytesOf (f);
        return s;
    };
    const auto first = snapshot();
    ASSERT_EQ (first.size(), 3u);   // the album and two singles

    // Nothing changed: nothing is redone, and the outputs are not refused.
    r = runCatalogue (command);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Records that are unchanged byte for byte show that no unit was redone.
    EXPECT_EQ (snapshot(), first);

    // A changed track of the album redoes the album, only it.
    writeAudio (t["in/a2.flac"], sine (2, 66150, 44100, 330, 0.5f), 44100, 16);
    r = runCatalogue (command);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto second = snapshot();
    // Only the album's record may differ; the singles do not depend on another unit's input.
    int changed = 0;
    for (const auto& [name, bytes] : second)
        changed += first.at (name) != bytes ? 1 : 0;
    EXPECT_EQ (changed, 1);

    // Other settings redo everything.
    auto louder = command;
    // A new target changes every unit's settings, so each record must differ from the second
    // snapshot.
    louder[4] = "-15";
    r = runCatalogue (louder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    for (const auto& [name, bytes] : snapshot())
        EXPECT_NE (second.at (name), bytes) << name;
}

TEST (Catalogue, TheReportsFiguresAreNumbersThatAgreeWithLibebur128OnTheOutputs)
{
    TempFolder t;
    writeSmallCatalogue (t);
    const auto r = runCatalogue ({ t.path ("manifest.csv"), "--work", t.path ("work"), "--target", "streaming", "-q", "-j", "3" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto report = readJson (t["work/report.json"]);
    EXPECT_TRUE (report["renderer"].toString().startsWith ("veltrane-render "));
    // The streaming target is recorded as -14 LUFS in the report's settings.
    EXPECT_DOUBLE_EQ ((double) report["settings"]["target_lufs"], -14.0);
    EXPECT_TRUE (report["settings"]["lookahead_ms"].isDouble() || report["settings"]["lookahead_ms"].isInt());
    const auto* tracks = report["tracks"].getArray();
    ASSERT_NE (tracks, nullptr);
    // One entry per track, not per unit: two album tracks and two singles.
    ASSERT_EQ (tracks->size(), 4);
    for (const auto& track : *tracks)
    {
        const juce::File output (track["output"].toString());
        SCOPED_TRACE (output.getFullPathName());
        EXPECT_EQ (track["status"].toString(), "done");
        EXPECT_TRUE (track["output_lufs"].isDouble());
        EXPECT_TRUE (track["output_tp_dbtp"].isDouble());

        double rate = 0;
        const auto audio = readAudio (output, &rate);
        // Integrated loudness and per-channel true peak, measured by libebur128 on the file as
        // written, apart from the renderer.
        ebur128_state* st = ebur128_init ((unsigned) audio.getNumChannels(), (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        std::vector<float> interleaved ((size_t) audio.getNumSamples() * (size_t) audio.getNumChannels());
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                interleaved[(size_t) (i * audio.getNumChannels() + c)] = audio.getSample (c, i);
        ebur128_add_frames_float (st, interleaved.data(), (size_t) audio.getNumSamples());
        double lufs = 0, peak = 0;
        ebur128_loudness_global (st, &lufs);
        for (unsigned c = 0; c < (unsigned) audio.getNumChannels(); ++c)
        {
            double p = 0;
            ebur128_true_peak (st, c, &p);
            // The loudest channel's true peak is taken as the file's, and the report states it in
            // dB.
            peak = std::max (peak, p);
        }
        ebur128_destroy (&st);
        EXPECT_NEAR ((double) track["output_lufs"], lufs, 0.006);
        EXPECT_NEAR ((double) track["output_tp_dbtp"], 20.0 * std::log10 (peak), 0.006);
        // The rendered true peak must also stay at or below -1 dBTP.
        EXPECT_LE ((double) track["output_tp_dbtp"], -1.0);

        std::string digest = track["sha256"].toString().toStdString();
        // A SHA-256 digest written in hex is 64 characters long.
        EXPECT_EQ (digest.size(), 64u);
    }
    // The CSV has a row per track under its header.
    juce::StringArray lines;
    t["work/report.csv"].readLines (lines);
    lines.removeEmptyStrings();
    // One header line plus four track rows.
    EXPECT_EQ (lines.size(), 5);
    EXPECT_TRUE (lines[0].startsWith ("album,line,input,output,status"));
}

TEST (Catalogue, AFolderTreeIsAlbumsByFolderAndSameNamedTracksKeepApart)
{
    TempFolder t;
    t["tree/one"].createDirectory();
    t["tree/two"].createDirectory();
    writeAudio (t["tree/one/track.wav"], sine (2, 30000, 44100, 220, 0.5f), 44100, 16);
    writeAudio (t["tree/two/track.wav"], sine (2, 30000, 44100, 330, 0.5f), 44100, 16);
    writeAudio (t["tree/single.flac"], sine (2, 30000, 44100, 440, 0.5f), 44100, 16);
    CommandLine options;
    std::string error;
    ASSERT_TRUE (parseRenderOptions ({ "--target", "streaming" }, options, error)) << error;
    CataloguePlan plan;
    // Without a manifest, each subfolder becomes an album named after it and top-level files
    // become singles with an empty album name; outputs mirror the tree below the output folder.
    ASSERT_TRUE (planCatalogue (t["tree"], t["mastered"], options, plan, error)) << error;
    ASSERT_EQ (plan.units.size(), 3u);
    std::set<std::string> albums, outputs;
    for (const auto& u : plan.units)
    {
        albums.insert (u.album);
        for (const auto& track : u.tracks)
            outputs.insert (track.output.getRelativePathFrom (t["mastered"]).toStdString());
    }
    EXPECT_EQ (albums, (std::set<std::string> { "", "one", "two" }));
    EXPECT_EQ (outputs, (std::set<std::string> { "single.flac", "one/track.wav", "two/track.wav" }));
    // An output folder below the tree being read is refused.
    EXPECT_FALSE (planCatalogue (t["tree"], t["tree/out"], options, plan, error));
    EXPECT_NE (error.find ("inside"), std::string::npos);
}

TEST (Catalogue, BadCommandLinesGetOneLine)
{
    TempFolder t;
    writeSmallCatalogue (t);
    // Each case is a usage error: exit code 2 and a single line on the error stream; "status" with
    // a work folder that holds no plan is one of them.
    const struct { std::vector<std::string> args; const char* says; } cases[] {
        { { t.path ("manifest.csv") }, "--work: required" },
        { { "--work", t.path ("w") }, "no manifest" },
        { { t.path ("manifest.csv"), "--work", t.path ("w"), "--engine", "cloud" }, "not one of local" },
        { { t.path ("manifest.csv"), "--work", t.path ("w"), "--album" }, "not a catalogue option" },
        { { t.path ("manifest.csv"), "--work", t.path ("w"), "--target", "nowhere" }, "--target" },
        { { t.path ("nothing.csv"), "--work", t.path ("w") }, "no such manifest" },
        { { "status", "--work", t.path ("w") }, "no plan here" },
    };
    for (const auto& c : cases)
    {
        const auto r = runCatalogue (c.args);
        EXPECT_EQ (r.exitCode, 2) << c.says;
        EXPECT_NE (r.err.find (c.says), std::string::npos) << r.err;
        // Counting newlines checks that the message is one line and that nothing else was printed
        // to the error stream.
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Units rendering side by side make the same output folders at the same
// moment; one that loses the race to another's mkdir must still go on.
TEST (Catalogue, UnitsMakingTheSameFoldersAtOnceAllGoOn)
{
    TempFolder t;
    // In each of 40 rounds, eight threads make the same three-level path, each round under a new
    // folder, so every round starts with nothing made.
    constexpr int makers = 8;
    for (int round = 0; round < 40; ++round)
    {
        const juce::File folder = t.folder.getChildFile ("out" + juce::String (round) + "/a/b/c");
        std::atomic<int> ready { 0 }, made { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < makers; ++i)
            threads.emplace_back ([&]
            {
                // Each thread spins until all eight have arrived, so their makeFolders calls start
                // as close together as possible.
                for (ready.fetch_add (1); ready.load() < makers;) {}
                if (makeFolders (folder))
                    made.fetch_add (1);
            });
        for (auto& thread : threads)
            thread.join();
        // Every caller must report success, including those whose mkdir found the folder already
        // made by another thread.
        ASSERT_EQ (made.load(), makers) << "round " << round;
    }
    int why = 0;
    const juce::File blocked = t["plain-file"];
    ASSERT_TRUE (blocked.replaceWithText ("x"));
    // A folder below a plain file cannot be made; the second argument receives a nonzero error
    // code.
    EXPECT_FALSE (makeFolders (blocked.getChildFile ("below"), why));
    EXPECT_NE (why, 0);
}
