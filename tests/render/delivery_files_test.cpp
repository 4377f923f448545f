// Delivery-grade files: every tag a distributor needs survives the render
// into each output format that has room for it (and the report names what
// one has not), and a lossy input whose decoder ends a little before its
// header's length is rendered with a warning rather than refused.
#include "RenderTestSupport.h"

#include <cstring>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

using namespace renderTest;

namespace
{
// Twelve tags that each output must carry with the same text.
const std::map<std::string, std::string> deliveryTags {
    { "TITLE", "Harbour Lights" },           { "ARTIST", "The Quiet Fleet" },
    { "ALBUM", "Night Crossings" },          { "ALBUMARTIST", "Various Sailors" },
    { "COMPOSER", "A. Tideman" },            { "ISRC", "XXA002600012" },
    { "TRACKNUMBER", "3" },                  { "DISCNUMBER", "2" },
    { "DATE", "2026-05-01" },                { "COMMENT", "master for delivery" },
    { "GENRE", "Ambient" },                  { "COPYRIGHT", "2026 Test Label" },
};

TagLib::ByteVector coverArt()
{
    // Not a real image: the bytes only have to come through unchanged.
    TagLib::ByteVector bytes ("\x89PNG\r\n\x1a\n", 8);
    // 300 more bytes from i * 7 cut to a char, so the data is long and varied; only equality is
    // ever checked.
    for (int i = 0; i < 300; ++i)
        bytes.append ((char) (i * 7));
    return bytes;
}

TagLib::FLAC::Picture* newPicture()
{
    // Returned as a raw pointer: TagLib's addPicture on a Vorbis comment or a FLAC file takes
    // ownership of it.
    auto* p = new TagLib::FLAC::Picture();
    p->setType (TagLib::FLAC::Picture::FrontCover);
    p->setMimeType ("image/png");
    p->setDescription ("front");
    p->setData (coverArt());
    return p;
}

TagLib::PropertyMap propertiesOf (const std::map<std::string, std::string>& tags)
{
    TagLib::PropertyMap map;
    for (const auto& [key, value] : tags)
        map.insert (key, TagLib::StringList (TagLib::String (value, TagLib::String::UTF8)));
    return map;
}

// An input with every delivery tag and a cover.
void writeTaggedInput (const juce::File& file)
{
    const auto audio = sine (2, 44100, 44100, 330, 0.5f);
    const auto path = file.getFullPathName().toRawUTF8();
    // Ogg inputs carry the tags in their Vorbis comment. Any other name is written as 24-bit FLAC
    // with a Xiph comment, created when absent because of the true argument.
    if (file.hasFileExtension ("ogg"))
    {
        // The audio is written first with libsndfile, and the file is then reopened with TagLib to
        // add the tags and cover.
        writeEncoded (file, audio, 44100, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
        TagLib::Ogg::Vorbis::File f (path);
        ASSERT_TRUE (f.isValid());
        f.tag()->setProperties (propertiesOf (deliveryTags));
        f.tag()->addPicture (newPicture());
        ASSERT_TRUE (f.save());
    }
    else
    {
        writeEncoded (file, audio, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        TagLib::FLAC::File f (path);
        ASSERT_TRUE (f.isValid());
        f.xiphComment (true)->setProperties (propertiesOf (deliveryTags));
        f.addPicture (newPicture());
        ASSERT_TRUE (f.save());
    }
}

std::vector<TagLib::ByteVector> picturesIn (const juce::File& file)
{
    std::vector<TagLib::ByteVector> result;
    const auto path = file.getFullPathName().toRawUTF8();
    // WAV and AIFF hold pictures as APIC frames in an ID3v2 tag; the cast relies on
    // frameList("APIC") returning only attached-picture frames.
    auto fromId3 = [&result] (TagLib::ID3v2::Tag* tag)
    {
        if (tag != nullptr)
            for (auto* frame : tag->frameList ("APIC"))
                result.push_back (static_cast<TagLib::ID3v2::AttachedPictureFrame*> (frame)->picture());
    };
    if (file.hasFileExtension ("flac"))
    {
        TagLib::FLAC::File f (path);
        for (auto* p : f.pictureList())
            result.push_back (p->data());
    }
    else if (file.hasFileExtension ("wav"))
    {
        TagLib::RIFF::WAV::File f (path);
        fromId3 (f.hasID3v2Tag() ? f.ID3v2Tag() : nullptr);
    }
    else if (file.hasFileExtension ("aiff"))
    {
        TagLib::RIFF::AIFF::File f (path);
        // For AIFF, tag() is the file's ID3v2 tag.
        fromId3 (f.hasID3v2Tag() ? f.tag() : nullptr);
    }
    // Extensions not listed here give an empty list, so the size check in the test fails for them.
    return result;
}
}

TEST (DeliveryFiles, EveryDeliveryTagAndTheCoverSurviveIntoEachFormatWithRoomForThem)
{
    TempFolder t;
    for (const char* inputName : { "in.flac", "in.ogg" })
    {
        writeTaggedInput (t[inputName]);
        for (const char* outputName : { "out.flac", "out.wav", "out.aiff" })
        {
            SCOPED_TRACE (std::string (inputName) + " -> " + outputName);
            const auto r = runCli ({ t.path (inputName), "-o", t.path (outputName), "--force", "-q" });
            ASSERT_EQ (r.exitCode, 0) << r.err;
            // No warning about missing room is expected: FLAC, WAV and AIFF each hold every
            // delivery tag and the cover.
            EXPECT_EQ (r.err.find ("no room"), std::string::npos) << r.err;
            TagLib::FileRef out (t[outputName].getFullPathName().toRawUTF8());
            ASSERT_FALSE (out.isNull());
            const auto properties = out.file()->properties();
            for (const auto& [key, value] : deliveryTags)
            {
                const auto found = properties.find (key);
                ASSERT_NE (found, properties.end()) << key;
                // to8Bit(true) gives UTF-8, matching how the values went in.
                EXPECT_EQ (found->second.toString().to8Bit (true), value) << key;
            }
            const auto pictures = picturesIn (t[outputName]);
            ASSERT_EQ (pictures.size(), 1u);
            EXPECT_EQ (pictures[0], coverArt());
            // The audio is the render's: the tags went in without touching it.
            EXPECT_EQ (readAudio (t[outputName]).getNumSamples(), 44100);
        }
    }
}

TEST (DeliveryFiles, AFormatWithoutRoomForATagNamesItInAWarning)
{
    TempFolder t;
    writeTaggedInput (t["in.flac"]);
    // W64 has no room for these tags; the render still succeeds and only warns.
    const auto r = runCli ({ t.path ("in.flac"), "-o", t.path ("out.w64"), "-q" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Each tag W64 cannot hold, and the cover, must be named in the warning.
    for (const char* tag : { "ISRC", "COMPOSER", "ALBUMARTIST", "DISCNUMBER", "cover art" })
        EXPECT_NE (r.err.find (tag), std::string::npos) << tag << "\n" << r.err;
    EXPECT_NE (r.err.find ("W64 has no room"), std::string::npos) << r.err;
}

namespace
{
// Ogg's page checksum: CRC-32 with polynomial 0x04c11db7, no reflection,
// over the page with its checksum field zeroed.
uint32_t oggCrc (const unsigned char* data, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        // Each byte enters at the top and eight shifts apply the polynomial from the high bit; it
        // starts at 0 with no final inversion, as Ogg pages need.
        crc ^= (uint32_t) data[i] << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// An Ogg Vorbis file whose last page claims `extra` frames more than the
// stream holds, as the soundtrack file did to libsndfile: its header's
// length is then longer than what the decoder gives.
juce::int64 writeShortOgg (const juce::File& file, int frames, juce::int64 extra)
{
    // A real Vorbis file is written first. Its last page's granule position is then raised by
    // extra, and the page checksum is recomputed so readers still accept the page.
    writeEncoded (file, sine (2, frames, 44100, 440, 0.5f), 44100, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    auto* data = static_cast<unsigned char*> (bytes.getData());
    const size_t size = bytes.getSize();
    size_t last = 0;
    // The last "OggS" capture pattern found marks the final page; 27 bytes is the fixed part of an
    // Ogg page header.
    for (size_t i = 0; i + 27 <= size; ++i)
        if (std::memcmp (data + i, "OggS", 4) == 0)
            last = i;
    juce::int64 granule = 0;
    // The granule position is eight little-endian bytes at offset 6 of the page header.
    for (int b = 7; b >= 0; --b)
        granule = (granule << 8) | data[last + 6 + (size_t) b];
    granule += extra;
    for (int b = 0; b < 8; ++b)
        data[last + 6 + (size_t) b] = (unsigned char) (granule >> (8 * b));
    // The checksum field at offset 22 is zeroed before the sum is taken, then the sum is stored
    // there little-endian.
    std::memset (data + last + 22, 0, 4);
    // The sum runs from the last page to the end of the file, which is that page alone because it
    // is the last one.
    const uint32_t crc = oggCrc (data + last, size - last);
    for (int b = 0; b < 4; ++b)
        data[last + 22 + (size_t) b] = (unsigned char) (crc >> (8 * b));
    file.replaceWithData (data, size);
    // The new granule is the frame count the file's header now claims.
    return granule;
}
}

TEST (DeliveryFiles, AnOggThatDecodesALittleShortIsRenderedWithAWarningAndALargeLossIsRefused)
{
    TempFolder t;
    // 5806 extra frames on 3 s at 44.1 kHz is about 0.13 s missing: little enough to be rendered
    // with a warning.
    const auto claimed = writeShortOgg (t["short.ogg"], 3 * 44100, 5806);
    auto r = runCli ({ t.path ("short.ogg"), "-o", t.path ("short.wav"), "-q" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.err.find ("fewer than its header says"), std::string::npos) << r.err;

    // What was rendered is what a fresh decoder gives, whole.
    SF_INFO info {};
    SNDFILE* f = sf_open (t.path ("short.ogg").c_str(), SFM_READ, &info);
    ASSERT_NE (f, nullptr);
    std::vector<float> block (8192 * 2);
    sf_count_t decoded = 0;
    // Counts every frame libsndfile really decodes; the rendered file must hold exactly that many,
    // and the warning must give claimed minus decoded.
    for (sf_count_t got; (got = sf_readf_float (f, block.data(), 8192)) > 0;)
        decoded += got;
    sf_close (f);
    EXPECT_EQ (readAudio (t["short.wav"]).getNumSamples(), decoded);
    EXPECT_NE (r.err.find (std::to_string (claimed - decoded) + " frames"), std::string::npos) << r.err;

    // In an album it no longer stops the album.
    writeShortOgg (t["a.ogg"], 2 * 44100, 5806);
    writeAudio (t["b.wav"], sine (2, 2 * 44100, 44100, 220, 0.4f), 44100, 16);
    // Two tracks rendered as one album into a folder (note the trailing slash); the short Ogg must
    // not stop the album.
    r = runCli ({ t.path ("a.ogg"), t.path ("b.wav"), "-o", t.path ("album/"), "--album", "--target", "streaming", "-q" });
    EXPECT_EQ (r.exitCode, 0) << r.err;

    // Past a second missing the file is damaged, and says where the line is.
    writeShortOgg (t["damaged.ogg"], 3 * 44100, 2 * 44100);
    r = runCli ({ t.path ("damaged.ogg"), "-o", t.path ("damaged.wav"), "-q" });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_NE (r.err.find ("up to 1.0 s missing is rendered"), std::string::npos) << r.err;
    EXPECT_FALSE (t["damaged.wav"].exists());
}

TEST (DeliveryFiles, AWavsBroadcastChunkStaysBesideTheTagsAddedToIt)
{
    // A WAV carrying an ISRC in an ID3v2 chunk and a broadcast (bext)
    // chunk: the output keeps both.
    TempFolder t;
    SF_BROADCAST_INFO bext {};
    std::strcpy (bext.description, "Reel 4, take 2");
    std::strcpy (bext.originator, "Studio B");
    // The title goes in through libsndfile's strings, together with the broadcast record; TagLib
    // then adds the ID3v2 chunk.
    writeEncoded (t["in.wav"], sine (2, 44100, 44100, 330, 0.5f), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                  { { SF_STR_TITLE, "Harbour Lights" } }, &bext);
    {
        TagLib::RIFF::WAV::File f (t["in.wav"].getFullPathName().toRawUTF8());
        ASSERT_TRUE (f.isValid());
        f.ID3v2Tag()->setProperties (propertiesOf (deliveryTags));
        // Saved as ID3v2 with StripNone, so the file's other tags are not removed.
        ASSERT_TRUE (f.save (TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone));
    }
    const auto r = runCli ({ t.path ("in.wav"), "-o", t.path ("out.wav"), "-q" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    TagLib::RIFF::WAV::File out (t["out.wav"].getFullPathName().toRawUTF8());
    ASSERT_TRUE (out.hasID3v2Tag());
    const auto properties = out.ID3v2Tag()->properties();
    for (const char* key : { "ISRC", "COMPOSER", "ALBUMARTIST", "DISCNUMBER" })
        EXPECT_TRUE (properties.contains (key)) << key;
    SF_INFO info {};
    SNDFILE* f = sf_open (t.path ("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE (f, nullptr);
    SF_BROADCAST_INFO got {};
    // Read back with libsndfile: the broadcast description must match the input's, and the audio
    // must still be 44100 frames long.
    EXPECT_EQ (sf_command (f, SFC_GET_BROADCAST_INFO, &got, (int) sizeof (got)), SF_TRUE);
    EXPECT_STREQ (got.description, bext.description);
    EXPECT_EQ (info.frames, 44100);
    sf_close (f);
}
