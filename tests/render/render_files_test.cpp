// veltrane-render and the files it writes: what a container can hold, the
// metadata carried from input to output, identical bytes from identical
// runs, names as long as the file system takes, and what a failed run
// leaves behind.
#include "AudioFiles.h"
#include "FileMetadata.h"
#include "FileWords.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace renderTest;

namespace
{
// A WAV (or AIFF) file with the given chunks besides its audio, written
// through libsndfile's chunk interface. Chunk data should be a multiple of
// four bytes long, as libsndfile writes it.
void writeWithChunks (const juce::File& file, int sfFormat, const std::vector<AudioMetadata::Chunk>& chunks)
{
    file.deleteFile();
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = sfFormat;
    SNDFILE* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (sf, nullptr) << sf_strerror (nullptr);
    for (const auto& c : chunks)
    {
        ASSERT_EQ (c.data.size() % 4, 0u) << c.id;
        SF_CHUNK_INFO chunk {};
        std::memcpy (chunk.id, c.id.data(), c.id.size());
        chunk.id_size = (unsigned) c.id.size();
        chunk.datalen = (unsigned) c.data.size();
        chunk.data = const_cast<char*> (c.data.data());
        ASSERT_EQ (sf_set_chunk (sf, &chunk), SF_ERR_NO_ERROR) << c.id;
    }
    const auto audio = sine (2, 4800, 48000.0, 440.0, 0.5f);
    std::vector<float> interleaved (2 * 4800);
    for (int i = 0; i < 4800; ++i)
        for (int ch = 0; ch < 2; ++ch)
            interleaved[(size_t) (2 * i + ch)] = audio.getSample (ch, i);
    EXPECT_EQ (sf_writef_float (sf, interleaved.data(), 4800), 4800);
    EXPECT_EQ (sf_close (sf), 0);
}

// A 24-bit stereo WAV at 48 kHz with the given chunks before its audio,
// each as long as it is (an odd one padded, as RIFF has it).
void writeWave (const juce::File& file, const std::vector<AudioMetadata::Chunk>& chunks)
{
    juce::MemoryOutputStream body;
    auto chunk = [&body] (const char* id, const void* data, size_t size)
    {
        body.write (id, 4);
        body.writeInt ((int) size);
        body.write (data, size);
        if (size % 2 != 0)
            body.writeByte (0);
    };
    body.write ("WAVE", 4);
    juce::MemoryOutputStream format;
    format.writeShort (1);
    format.writeShort (2);
    format.writeInt (48000);
    format.writeInt (48000 * 6);
    format.writeShort (6);
    format.writeShort (24);
    chunk ("fmt ", format.getData(), format.getDataSize());
    for (const auto& c : chunks)
        chunk (c.id.c_str(), c.data.data(), c.data.size());
    const auto audio = sine (2, 4800, 48000.0, 440.0, 0.5f);
    juce::MemoryOutputStream samples;
    for (int i = 0; i < 4800; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const int word = juce::roundToInt (audio.getSample (ch, i) * 8388607.0f);
            samples.writeByte ((char) (word & 0xff));
            samples.writeByte ((char) ((word >> 8) & 0xff));
            samples.writeByte ((char) ((word >> 16) & 0xff));
        }
    chunk ("data", samples.getData(), samples.getDataSize());
    juce::MemoryOutputStream whole;
    whole.write ("RIFF", 4);
    whole.writeInt ((int) body.getDataSize());
    whole.write (body.getData(), body.getDataSize());
    ASSERT_TRUE (file.replaceWithData (whole.getData(), whole.getDataSize()));
}

// Every chunk of a file, as libsndfile finds them.
std::vector<AudioMetadata::Chunk> chunksOf (const juce::File& file)
{
    std::vector<AudioMetadata::Chunk> result;
    SF_INFO info {};
    SNDFILE* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    EXPECT_NE (sf, nullptr) << sf_strerror (nullptr);
    if (sf == nullptr)
        return result;
    for (auto* it = sf_get_chunk_iterator (sf, nullptr); it != nullptr; it = sf_next_chunk_iterator (it))
    {
        SF_CHUNK_INFO probe {};
        char none = 0;
        probe.data = &none;
        sf_get_chunk_data (it, &probe);
        const std::string id (probe.id, probe.id_size);
        SF_CHUNK_INFO size {};
        if (id == "data" || id == "RIFF" || id == "RF64" || id == "FORM" || id == "SSND" || sf_get_chunk_size (it, &size) != 0)
            continue;
        std::vector<char> data (size.datalen);
        probe.data = data.data();
        probe.datalen = size.datalen;
        if (size.datalen > 0)
            sf_get_chunk_data (it, &probe);
        result.push_back ({ id, std::move (data) });
    }
    sf_close (sf);
    return result;
}

const AudioMetadata::Chunk* find (const std::vector<AudioMetadata::Chunk>& chunks, const std::string& id)
{
    for (const auto& c : chunks)
        if (c.id == id)
            return &c;
    return nullptr;
}

// A version-2 bext chunk with loudness figures and a coding history of the
// given length, laid out as in the file (EBU Tech 3285).
std::vector<char> broadcastChunk (size_t historyLength)
{
    std::vector<char> chunk (602, '\0');
    std::strcpy (chunk.data(), "Reel 4, take 2");
    std::strcpy (chunk.data() + 256, "Studio B");
    const uint32_t timeReference = 48000u * 3600u;
    std::memcpy (chunk.data() + 338, &timeReference, 4);
    chunk[346] = 2;                                    // version
    for (int i = 0; i < 64; ++i)
        chunk[(size_t) (348 + i)] = (char) (i + 1);    // UMID
    const int16_t loudness[5] { -2300, 800, -100, -1500, -1800 };
    std::memcpy (chunk.data() + 412, loudness, sizeof (loudness));
    std::string history;
    for (int line = 0; history.size() < historyLength; ++line)
        history += "A=PCM,F=48000,W=24,M=stereo,T=step " + std::to_string (line) + "\r\n";
    history.resize (historyLength);
    chunk.insert (chunk.end(), history.begin(), history.end());
    chunk.resize ((chunk.size() + 3) & ~size_t (3), '\0');
    return chunk;
}

juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
}

// ---------------------------------------------------------------------------
// Sizes: AIFF counts its bytes in 32 bits and has no 64-bit form.

TEST (RenderFiles, AnAiffPastFourGigabytesIsRefusedBeforeAnythingIsWritten)
{
    const auto* aiff = formatForExtension ("aiff");
    const auto* wav = formatForExtension ("wav");
    ASSERT_NE (aiff, nullptr);
    ASSERT_NE (wav, nullptr);
    // The case: 3.4 hours of 32-bit stereo at 44.1 kHz.
    const juce::int64 longest = (0xFFFFFFFFll - (1ll << 20) - 4096) / 8;
    struct Case
    {
        const char* extension;
        juce::int64 frames;
        int bits;
        bool refused;
    };
    const Case cases[] {
        { "aiff", longest, 32, false },
        { "aiff", longest + 1, 32, true },
        { "aiff", (juce::int64) (3.4 * 3600 * 44100), 32, true },
        { "aiff", (juce::int64) (3.4 * 3600 * 44100), 16, false },
        { "wav", (juce::int64) (3.4 * 3600 * 44100), 32, false },   // becomes RF64
        { "w64", 1ll << 33, 32, false },
        { "rf64", 1ll << 33, 32, false },
        { "caf", 1ll << 33, 32, false },
        { "flac", 1ll << 33, 24, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.extension) + " " + std::to_string (c.frames) + " frames of " + std::to_string (c.bits));
        const auto why = checkOutputSize (*formatForExtension (c.extension), c.frames, 2, c.bits, 4096);
        EXPECT_EQ (! why.empty(), c.refused) << why;
        if (c.refused)
        {
            for (const char* named : { "RF64", "W64", "CAF", "4 GiB" })
                EXPECT_NE (why.find (named), std::string::npos) << why;
        }
    }

    // The program, on a sparse 8-bit WAV of 1.5 billion frames (it takes no
    // disk space): its 24-bit AIFF would need 4.2 GiB. Refused at once, one
    // line, exit 1, nothing in the folder but the input.
    TempFolder tmp;
    const uint32_t frames = 1500000000u;
    {
        juce::MemoryOutputStream header;
        header.write ("RIFF", 4);
        header.writeInt ((int) (36 + frames));
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1);            // PCM
        header.writeShort (1);            // mono
        header.writeInt (44100);
        header.writeInt (44100);          // bytes per second
        header.writeShort (1);            // block
        header.writeShort (8);            // bits
        header.write ("data", 4);
        header.writeInt ((int) frames);
        ASSERT_TRUE (tmp["long.wav"].replaceWithData (header.getData(), header.getDataSize()));
        ASSERT_EQ (::truncate (tmp.path ("long.wav").c_str(), (off_t) (44 + (off_t) frames)), 0);
    }
    // Should the refusal ever go, the render is cut short rather than
    // filling the disk.
    std::atomic<bool> cancel { false };
    std::thread watchdog ([&cancel] { for (int i = 0; i < 100 && ! cancel; ++i) std::this_thread::sleep_for (std::chrono::milliseconds (50)); cancel = true; });
    std::ostringstream out, err;
    const CliResult result { runCommandLine ({ tmp.path ("long.wav"), "-o", tmp.path ("long.aiff"), "--json" }, out, err, false, &cancel),
                             out.str(), err.str() };
    cancel = true;
    watchdog.join();
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE (result.err.find ("RF64, W64 or CAF"), std::string::npos) << result.err;
    EXPECT_TRUE (juce::JSON::parse (juce::String (result.out))[0]["error"].toString().contains ("RF64")) << result.out;
    EXPECT_EQ (tmp.names(), juce::StringArray ({ "long.wav" }));
}

// ---------------------------------------------------------------------------
// Metadata: the broadcast chunk whole, other chunks where the format has room,
// and a word about what it has no room for.

TEST (RenderFiles, TheBroadcastChunkIsCopiedWholeWhateverItsLength)
{
    TempFolder tmp;
    // 300 bytes of coding history is past libsndfile's fixed record, 20000
    // past any record it reads or writes.
    for (const size_t history : { size_t (0), size_t (300), size_t (20000) })
    {
        SCOPED_TRACE ("coding history of " + std::to_string (history) + " bytes");
        const auto bext = broadcastChunk (history);
        writeWave (tmp["in.wav"], { { "bext", bext } });
        for (const char* output : { "out.wav", "out.rf64" })
        {
            SCOPED_TRACE (output);
            const auto result = runCli ({ tmp.path ("in.wav"), "-o", tmp.path (output), "-q", "--force" });
            ASSERT_EQ (result.exitCode, 0) << result.err;
            EXPECT_TRUE (result.err.empty()) << result.err;

            const auto chunks = chunksOf (tmp[output]);
            const auto* got = find (chunks, "bext");
            ASSERT_NE (got, nullptr);
            ASSERT_GE (got->data.size(), bext.size());
            // Everything as it was but the version and the loudness fields,
            // which described the input: a version-1 record has none.
            auto expected = std::vector<char> (bext.begin(), bext.begin() + 602);
            expected[346] = 1;
            std::fill (expected.begin() + 412, expected.begin() + 422, '\0');
            EXPECT_TRUE (std::equal (expected.begin(), expected.end(), got->data.begin()));
            // The input's coding history, then one line for this rendering.
            const std::string inputHistory (bext.data() + 602, history);
            const std::string outputHistory (got->data.data() + 602, got->data.size() - 602);
            EXPECT_EQ (outputHistory.substr (0, history), inputHistory);
            const auto added = outputHistory.substr (history, outputHistory.find ('\0', history) - history);
            EXPECT_EQ (added, (history > 0 ? "\r\n" : "") + std::string ("A=PCM,F=48000,W=24,M=stereo,T=veltrane-render ")
                                  + JucePlugin_VersionString + "\r\n");
        }
    }
}

TEST (RenderFiles, OtherChunksGoWhereTheFormatHasRoomAndTheReportNamesTheRest)
{
    TempFolder tmp;
    const std::string xml = "<BWFXML><PROJECT>Night Drive</PROJECT></BWFXML>";   // odd length
    const std::vector<char> ixml (xml.begin(), xml.end());
    std::vector<char> cue (4 + 24, '\0');
    cue[0] = 1;                                                  // one cue point
    std::memcpy (cue.data() + 4 + 4, "\x40\x1f\0\0", 4);        // at sample 8000
    std::memcpy (cue.data() + 4 + 8, "data", 4);
    std::memcpy (cue.data() + 4 + 20, "\x40\x1f\0\0", 4);
    // A peak envelope describes the input's levels, which limiting changes.
    const std::vector<char> levl (128, '\x11');
    // An INFO list with a title and two fields that no tag carries, 62
    // bytes long: not a multiple of four, which libsndfile pads chunks to.
    std::vector<char> info { 'I', 'N', 'F', 'O' };
    for (const auto& [id, text] : { std::pair<const char*, std::string> { "INAM", std::string ("Night Drive", 12) },
                                    { "IENG", std::string ("B. Ulvo", 8) }, { "ISRC", std::string ("Reel 4 of 12", 13) } })
    {
        const uint32_t length = (uint32_t) text.size();
        info.insert (info.end(), id, id + 4);
        info.insert (info.end(), (const char*) &length, (const char*) &length + 4);
        info.insert (info.end(), text.begin(), text.end());
        if (length % 2 != 0)
            info.push_back ('\0');
    }
    ASSERT_EQ (info.size() % 4, 2u);
    writeWave (tmp["in.wav"], { { "LIST", info }, { "bext", broadcastChunk (40) }, { "iXML", ixml }, { "cue ", cue }, { "levl", levl } });
    std::vector<char> mark (2 + 2 + 4 + 6 + 2, '\0');          // padded to four bytes
    mark[1] = 1;                                                 // one marker
    mark[3] = 7;                                                 // id 7
    mark[7] = 100;                                               // at frame 100
    mark[8] = 5;
    std::memcpy (mark.data() + 9, "verse", 5);                  // pstring, even length
    writeWithChunks (tmp["in.aiff"], SF_FORMAT_AIFF | SF_FORMAT_PCM_24, { { "MARK", mark } });

    struct Case
    {
        const char* input;
        const char* output;
        std::vector<std::string> kept;
        const char* notCopied;   // the report's words, or nullptr for none
    };
    const std::string envelope = "the levl chunk of the input (its peak envelope, which the limiting changes) is not copied";
    const Case cases[] {
        { "in.wav", "out.wav", { "LIST", "bext", "iXML", "cue " }, nullptr },
        { "in.wav", "out.rf64", { "LIST", "bext", "iXML", "cue " }, nullptr },
        { "in.wav", "out.flac", {}, "FLAC has no room for the IENG field, the ISRC field, the bext chunk, the iXML chunk "
                                    "and the cue chunk of the input" },
        { "in.wav", "out.w64", {}, "W64 has no room for the title tag, the IENG field, the ISRC field, the bext chunk, "
                                   "the iXML chunk and the cue chunk of the input" },
        { "in.wav", "out.aiff", {}, "AIFF has no room for the IENG field, the ISRC field, the bext chunk, the iXML chunk "
                                    "and the cue chunk of the input" },
        { "in.aiff", "out2.aiff", { "MARK" }, nullptr },
        { "in.aiff", "out2.wav", {}, "WAV has no room for the MARK chunk of the input" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.input) + " to " + c.output);
        const auto result = runCli ({ tmp.path (c.input), "-o", tmp.path (c.output), "--json", "-q" });
        ASSERT_EQ (result.exitCode, 0) << result.err;
        const auto warnings = juce::JSON::parse (juce::String (result.out))[0]["warnings"];
        std::vector<std::string> expected;
        if (c.notCopied != nullptr)
            expected.push_back (c.notCopied);
        if (juce::String (c.input) == "in.wav")
            expected.push_back (envelope);
        ASSERT_EQ (warnings.size(), (int) expected.size()) << result.out;
        EXPECT_EQ ((size_t) std::count (result.err.begin(), result.err.end(), '\n'), expected.size()) << result.err;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_NE (result.err.find (expected[i]), std::string::npos) << result.err;
            EXPECT_TRUE (warnings[(int) i].toString().contains (expected[i])) << result.out;
        }
        const auto in = chunksOf (tmp[c.input]);
        const auto out = chunksOf (tmp[c.output]);
        // The title goes wherever a title tag can.
        SF_INFO sfInfo {};
        if (SNDFILE* sf = sf_open (tmp.path (c.output).c_str(), SFM_READ, &sfInfo); sf != nullptr)
        {
            const char* title = sf_get_string (sf, SF_STR_TITLE);
            if (juce::String (c.input) == "in.wav" && ! juce::String (c.output).endsWith (".w64"))
            {
                EXPECT_STREQ (title != nullptr ? title : "(none)", "Night Drive");
            }
            sf_close (sf);
        }
        for (const auto& id : c.kept)
        {
            const auto* got = find (out, id);
            ASSERT_NE (got, nullptr) << id;
            // As it was, but for zeros that pad it to four bytes (in a list,
            // at the end of its last field's text).
            const auto& original = find (in, id)->data;
            auto want = original;
            if (id == "LIST" && original.size() % 4 == 2)
            {
                want[original.size() - 1 - 13 - 4] = 15;       // ISRC's length, 13 + 2
                want.resize (original.size() - 1);             // its padding byte is text now
                want.insert (want.end(), { '\0', '\0', '\0' });
            }
            if (id != "bext")
            {
                ASSERT_GE (got->data.size(), want.size()) << id;
                EXPECT_TRUE (std::equal (want.begin(), want.end(), got->data.begin())) << id;
                EXPECT_TRUE (std::all_of (got->data.begin() + (std::ptrdiff_t) want.size(), got->data.end(),
                                          [] (char b) { return b == '\0'; })) << id;
            }
        }
    }
}

// libsndfile stamps the PEAK chunk of float files with the time of writing;
// the renderer leaves that chunk out, so that nothing in a file depends on
// when it was made. Every format and word length, rendered twice a second
// apart.
TEST (RenderFiles, IdenticalRunsGiveIdenticalBytes)
{
    TempFolder tmp;
    writeWave (tmp["in.wav"], { { "bext", broadcastChunk (100) } });
    std::vector<std::pair<std::string, std::string>> outputs;   // name, --bits
    for (const char* format : { "wav", "rf64", "w64", "aiff", "caf", "flac" })
        for (const char* bits : { "16", "24", "32" })
            if (! (std::strcmp (format, "flac") == 0 && std::strcmp (bits, "32") == 0))
                outputs.emplace_back (std::string ("out-") + bits + "." + format, bits);

    std::vector<juce::MemoryBlock> first;
    const auto second = std::time (nullptr);
    for (const auto& [name, bits] : outputs)
    {
        const auto result = runCli ({ tmp.path ("in.wav"), "-o", tmp.path (name.c_str()), "--bits", bits, "-q" });
        ASSERT_EQ (result.exitCode, 0) << name << ": " << result.err;
        first.push_back (contentsOf (tmp[name.c_str()]));
    }
    while (std::time (nullptr) == second)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& name = outputs[i].first;
        const auto result = runCli ({ tmp.path ("in.wav"), "-o", tmp.path (name.c_str()), "--bits", outputs[i].second, "-q", "--force" });
        ASSERT_EQ (result.exitCode, 0) << name << ": " << result.err;
        EXPECT_TRUE (contentsOf (tmp[name.c_str()]) == first[i]) << name;
    }
}

// ---------------------------------------------------------------------------
// Names: the hidden temporary beside an output fits whatever name the
// folder takes, and one left by a killed run is still recognised.

TEST (RenderFiles, AnyNameTheFileSystemTakesCanBeWritten)
{
    TempFolder tmp;
    writeAudio (tmp["in.wav"], sine (2, 4410, 44100.0, 440.0, 0.5f), 44100.0, 16);
    juce::String accented;
    for (int i = 0; i < 125; ++i)
        accented += juce::String::fromUTF8 ("\xc3\xa9");    // two bytes each
    const juce::String names[] {
        juce::String::repeatedString ("a", 251) + ".wav",   // 255 bytes
        juce::String::repeatedString ("b", 232) + ".wav",   // where the temporary used to stop fitting
        accented + "a.wav",                                  // 255 bytes, the cut inside a character
    };
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        ASSERT_LE (name.getNumBytesAsUTF8(), 255u);
        const auto output = tmp.folder.getChildFile (name);
        const auto result = runCli ({ tmp.path ("in.wav"), "-o", output.getFullPathName().toStdString(), "-q" });
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_TRUE (output.existsAsFile());
    }

    // A name that is not UTF-8 is refused rather than written (or read)
    // under another name.
    for (const auto& args : { std::vector<std::string> { tmp.path ("in.wav"), "-o", tmp.path ("out") + "\xff\xfe.wav" },
                              std::vector<std::string> { tmp.path ("in") + "\xff.wav", "-o", tmp.path ("x.wav") } })
    {
        const auto result = runCli (args);
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_NE (result.err.find ("not UTF-8"), std::string::npos) << result.err;
    }
    EXPECT_EQ (tmp.names().size(), 4) << tmp.names().joinIntoString (", ");

    // A temporary of the shortened form that no run holds is cleared by the
    // next run into the folder.
    const auto stale = "." + accented.substring (0, 116) + ".0123456789abcdef.part";
    ASSERT_EQ (stale.getNumBytesAsUTF8(), 255u);
    const int fd = ::open (tmp.folder.getChildFile (stale).getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE (fd, 0) << std::strerror (errno);
    ::close (fd);
    const auto next = runCli ({ tmp.path ("in.wav"), "-o", tmp.path ("next.wav") });
    EXPECT_EQ (next.exitCode, 0) << next.err;
    EXPECT_NE (next.err.find ("left by an earlier run that was stopped"), std::string::npos) << next.err;
    EXPECT_FALSE (tmp.folder.getChildFile (stale).exists());
    EXPECT_EQ (tmp.names().size(), 5) << tmp.names().joinIntoString (", ");
}

// ---------------------------------------------------------------------------
// What the user asked for is printed, every failure is in the JSON, and a
// failed run leaves no folder it made.

TEST (RenderFiles, QuietJsonAndFailuresLeaveNothingBehind)
{
    TempFolder tmp;
    writeAudio (tmp["in.wav"], sine (2, 4410, 44100.0, 440.0, 0.5f), 44100.0, 16);
    writeAudio (tmp["two.wav"], sine (2, 4410, 44100.0, 330.0, 0.5f), 44100.0, 16);
    tmp["text.wav"].replaceWithText ("just some words");

    // --quiet silences the progress and the human report, not --json.
    const auto quiet = runCli ({ tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--quiet", "--json" });
    EXPECT_EQ (quiet.exitCode, 0) << quiet.err;
    EXPECT_TRUE (quiet.err.empty()) << quiet.err;
    EXPECT_EQ (juce::JSON::parse (juce::String (quiet.out)).size(), 1) << quiet.out;

    // A missing output folder, an existing output: refused before anything
    // is rendered, with an entry for each input.
    struct Case
    {
        std::vector<std::string> args;
        const char* error;
    };
    const Case refused[] {
        { { tmp.path ("in.wav"), "-o", tmp.path ("nowhere/out.wav") }, "does not exist" },
        { { tmp.path ("in.wav"), "-o", tmp.path ("out.wav") }, "already exists" },
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.error);
        auto args = c.args;
        args.push_back ("--json");
        args.push_back ("-q");
        const auto result = runCli (args);
        EXPECT_EQ (result.exitCode, 1);
        const auto json = juce::JSON::parse (juce::String (result.out));
        ASSERT_EQ (json.size(), 1) << result.out;
        EXPECT_TRUE (json[0]["error"].toString().contains (c.error)) << result.out;
        EXPECT_EQ (json[0]["input_file"].toString(), tmp["in.wav"].getFullPathName());
    }

    // An album with a file that cannot be read writes nothing, and the
    // folders made for it go again; so do those of a single file that fails.
    const auto album = runCli ({ tmp.path ("in.wav"), tmp.path ("two.wav"), tmp.path ("text.wav"), "-o", tmp.path ("album/2024") + "/",
                                 "--plot", tmp.path ("plots") + "/", "--album", "--target", "streaming", "--json", "-q" });
    EXPECT_EQ (album.exitCode, 1);
    EXPECT_EQ (juce::JSON::parse (juce::String (album.out)).size(), 3) << album.out;
    EXPECT_FALSE (tmp["album"].exists());
    EXPECT_FALSE (tmp["plots"].exists());

    auto broken = sine (2, 4410, 44100.0, 440.0, 0.5f);
    broken.setSample (0, 3000, std::numeric_limits<float>::quiet_NaN());
    writeAudio (tmp["nan.wav"], broken, 44100.0, 32);
    const auto single = runCli ({ tmp.path ("nan.wav"), "-o", tmp.path ("made") + "/", "-q" });
    EXPECT_EQ (single.exitCode, 1) << single.err;
    EXPECT_NE (single.err.find ("not a number"), std::string::npos) << single.err;
    EXPECT_FALSE (tmp["made"].exists());

    EXPECT_EQ (tmp.names(), juce::StringArray ({ "in.wav", "nan.wav", "out.wav", "text.wav", "two.wav" }));
}

// ---------------------------------------------------------------------------
// The program under valgrind's memcheck, one file and two at once: nothing
// lost. Every processor destroyed off the main thread once leaked the timer
// that tells hosts of its changes.

TEST (RenderProgram, NoMemoryIsLostWithOneFileOrTwoAtOnce)
{
   #if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "valgrind cannot run a renderer built with a sanitizer (the sanitizer builds check memory themselves)";
   #endif
    ASSERT_EQ (std::system ("command -v valgrind >/dev/null"), 0) << "valgrind not found: install valgrind";
    TempFolder tmp;
    writeAudio (tmp["a.wav"], sine (2, 22050, 44100.0, 440.0, 0.99f), 44100.0, 24);
    writeAudio (tmp["b.wav"], sine (2, 22050, 44100.0, 330.0, 0.99f), 44100.0, 24);
    const std::vector<std::vector<std::string>> runs {
        { tmp.path ("a.wav"), "-o", tmp.path ("one.wav") },
        { tmp.path ("a.wav"), tmp.path ("b.wav"), "-o", tmp.path ("two/"), "-j", "2" },
    };
    for (const auto& args : runs)
    {
        juce::StringArray command { "valgrind", "-q", "--leak-check=full", "--errors-for-leak-kinds=definite",
                                    "--show-leak-kinds=definite", "--error-exitcode=99", VELTRANE_RENDER_BINARY, "-q" };
        for (const auto& a : args)
            command.add (a);
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto output = process.readAllProcessOutput();
        ASSERT_TRUE (process.waitForProcessToFinish (100000));
        EXPECT_EQ (process.getExitCode(), 0u) << command.joinIntoString (" ") << "\n" << output;
    }
    EXPECT_TRUE (tmp["two/b.wav"].existsAsFile());
}

// Words four at a time against one at a time: full scale and past it, NaN,
// infinities, ties between two words at 16 and 24 bits, tiny values, and
// lengths that leave a ragged tail; every word, every value given back and
// the count of clipped samples the same.
TEST (RenderFileWords, FourAtATimeGiveTheWordsOfOneAtATime)
{
    std::vector<float> samples { 1.0f, -1.0f, 1.0000001f, -1.0000001f, 0.99999994f, -0.99999994f, 0.0f, -0.0f,
                                 std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1.0e-30f, -1.0e-40f, 3.0f };
    for (int bits : { 16, 24 })
        for (int k = -3; k <= 3; ++k)
            samples.push_back ((float) ((2 * k + 1) * 0.5 / (1 << (bits - 1))));   // half a step of the word
    std::mt19937 random (7);
    std::uniform_real_distribution<float> any (-1.2f, 1.2f);
    for (int i = 0; i < 200; ++i)
        samples.push_back (any (random));

    for (int bits : { 16, 24 })
        for (int stride : { 1, 2 })
            for (int length : { 0, 1, 3, 4, 7, (int) samples.size() })
            {
                std::vector<float> fast (samples.begin(), samples.begin() + length), slow = fast;
                std::vector<int> fastWords ((size_t) (length * stride), 7), slowWords = fastWords;
                const auto clipped = fileWords::convert (fast.data(), length, fastWords.data(), stride, bits);
                juce::int64 slowClipped = 0;
                for (int i = 0; i < length; ++i)
                {
                    const int word = fileWords::wordOf (slow[(size_t) i]);
                    slowClipped += slow[(size_t) i] > 1.0f || slow[(size_t) i] < -1.0f;
                    slowWords[(size_t) (i * stride)] = word;
                    slow[(size_t) i] = (float) (word >> (32 - bits)) * (1.0f / (float) (1 << (bits - 1)));
                }
                EXPECT_EQ (clipped, slowClipped) << bits << " bits, length " << length;
                EXPECT_EQ (fastWords, slowWords) << bits << " bits, stride " << stride << ", length " << length;
                for (int i = 0; i < length; ++i)
                    EXPECT_EQ (std::memcmp (&fast[(size_t) i], &slow[(size_t) i], sizeof (float)), 0)
                        << "sample " << i << " (" << samples[(size_t) i] << ") at " << bits << " bits";
            }
}
