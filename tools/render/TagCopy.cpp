/*
 * Copies an input's text tags and embedded pictures into an already written output, using TagLib.
 * It reads the input's property map and pictures first and returns early when there are none. It
 * then opens the output as FLAC, WAV or AIFF according to libsndfile's major format and writes
 * what that container can hold. Keys the target tag refuses, and everything of an output TagLib
 * cannot open, are gathered into one warning phrase. A failed save adds a second phrase.
 */
#include "TagCopy.h"

#include <sndfile.h>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/taglib.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <memory>
#include <set>

namespace
{
struct Picture
{
    int type = 3;   // front cover
    TagLib::String mime, description;
    TagLib::ByteVector data;
};

// Takes only APIC frames that are attached-picture frames, keeping their type, MIME type,
// description and bytes. A missing tag adds nothing.
void addId3Pictures (TagLib::ID3v2::Tag* tag, std::vector<Picture>& pictures)
{
    if (tag == nullptr)
        return;
    for (auto* frame : tag->frameList ("APIC"))
        if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*> (frame))
            pictures.push_back ({ (int) apic->type(), apic->mimeType(), apic->description(), apic->picture() });
}

void addFlacPictures (const TagLib::List<TagLib::FLAC::Picture*>& list, std::vector<Picture>& pictures)
{
    for (auto* p : list)
        pictures.push_back ({ (int) p->type(), p->mimeType(), p->description(), p->data() });
}

// FLAC pictures come from its picture blocks, and Ogg Vorbis and Opus pictures from their Xiph
// comment's picture list. MPEG, WAV and AIFF pictures come from an ID3v2 tag when the file has
// one. Any other file type yields no pictures.
std::vector<Picture> picturesOf (TagLib::File* file)
{
    std::vector<Picture> pictures;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*> (file))
        addFlacPictures (flac->pictureList(), pictures);
    else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*> (file))
        addFlacPictures (vorbis->tag()->pictureList(), pictures);
    else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*> (file))
        addFlacPictures (opus->tag()->pictureList(), pictures);
    else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*> (file))
        addId3Pictures (mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr, pictures);
    else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*> (file))
        addId3Pictures (wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr, pictures);
    else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*> (file))
        addId3Pictures (aiff->hasID3v2Tag() ? aiff->tag() : nullptr, pictures);
    return pictures;
}

// `refused` receives the properties the ID3v2 tag could not take, as `setProperties` returns them.
// Each picture becomes a new APIC frame handed to the tag through `addFrame`.
void putId3 (TagLib::ID3v2::Tag* tag, const TagLib::PropertyMap& properties, const std::vector<Picture>& pictures,
             TagLib::PropertyMap& refused)
{
    refused = tag->setProperties (properties);
    for (const auto& p : pictures)
    {
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
        frame->setType ((TagLib::ID3v2::AttachedPictureFrame::Type) p.type);
        frame->setMimeType (p.mime);
        frame->setDescription (p.description);
        frame->setPicture (p.data);
        tag->addFrame (frame);
    }
}

// The first map with what the second has beside it.
TagLib::PropertyMap mergedOver (TagLib::PropertyMap base, const TagLib::PropertyMap& more)
{
    for (const auto& [key, values] : more)
        if (! base.contains (key))
            base.insert (key, values);
    return base;
}

// Joins names in prose: "a", "a and b", "a, b and c".
std::string joined (const std::vector<std::string>& names)
{
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list;
}

// The tags libsndfile itself copies (FileMetadata), where the format has
// room; what the format has no room for of these is reported there.
const std::set<std::string> stringsLibsndfileCarries { "TITLE", "ARTIST", "ALBUM", "DATE", "COMMENT", "COPYRIGHT",
                                                        "GENRE", "TRACKNUMBER", "LICENSE" };
}

// Built from TagLib's compile-time version macros, so it names the headers built against.
std::string tagLibraryVersion()
{
    return "TagLib " + std::to_string (TAGLIB_MAJOR_VERSION) + "." + std::to_string (TAGLIB_MINOR_VERSION) + "."
         + std::to_string (TAGLIB_PATCH_VERSION);
}

std::vector<std::string> copyTags (const juce::File& input, const juce::File& output, int container, const std::string& formatName)
{
    std::vector<std::string> warnings;
    // The source is opened without reading audio properties. An unreadable or invalid input copies
    // nothing and reports nothing.
    TagLib::FileRef source (input.getFullPathName().toRawUTF8(), false);
    if (source.isNull() || source.file() == nullptr || ! source.file()->isValid())
        return warnings;
    const auto properties = source.file()->properties();
    const auto pictures = picturesOf (source.file());
    if (properties.isEmpty() && pictures.empty())
        return warnings;

    const auto path = output.getFullPathName().toRawUTF8();
    TagLib::PropertyMap refused;
    bool saved = true, editable = true;
    if (container == SF_FORMAT_FLAC)
    {
        TagLib::FLAC::File f (path, false);
        if (f.isValid())
        {
            // What libsndfile wrote came from the input's own strings; TagLib
            // adds the rest (a WAV's INFO date, say, reads as a year alone).
            refused = f.xiphComment (true)->setProperties (mergedOver (f.xiphComment (true)->properties(), properties));
            for (const auto& p : pictures)
            {
                auto* picture = new TagLib::FLAC::Picture();
                picture->setType ((TagLib::FLAC::Picture::Type) p.type);
                picture->setMimeType (p.mime);
                picture->setDescription (p.description);
                picture->setData (p.data);
                f.addPicture (picture);
            }
            saved = f.save();
        }
        else
            editable = false;
    }
    else if (container == SF_FORMAT_WAV)
    {
        // The INFO list was copied whole already; the ID3v2 chunk carries
        // what it has no field for.
        TagLib::RIFF::WAV::File f (path, false);
        if (f.isValid())
        {
            // Only when the INFO list leaves something out: a WAV's own INFO
            // copied whole needs no second tag.
            const auto info = f.InfoTag()->properties();
            // A second tag is written only if there are pictures or the input has a key that the
            // output's INFO list lacks.
            bool more = ! pictures.empty();
            for (const auto& [key, values] : properties)
                more = more || ! info.contains (key);
            if (more)
            {
                // The input's values win where both have a key, and INFO keys the input lacks are
                // kept. The save writes only the ID3v2 tag and strips nothing, so the INFO list
                // stays.
                putId3 (f.ID3v2Tag(), mergedOver (properties, info), pictures, refused);
                saved = f.save (TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone);
            }
        }
        else
            editable = false;   // a WAV past 4 GiB is written as RF64
    }
    else if (container == SF_FORMAT_AIFF)
    {
        TagLib::RIFF::AIFF::File f (path, false);
        if (f.isValid())
        {
            putId3 (f.tag(), properties, pictures, refused);
            saved = f.save();
        }
        else
            editable = false;
    }
    else
        editable = false;

    // `saved` stays true when no save was tried, so only an attempted save that failed is
    // reported.
    if (! saved)
        warnings.push_back ("the input's tags could not be written into it");
    std::vector<std::string> lost;
    // When the output could not be edited, every input key outside libsndfile's own set counts as
    // lost, plus cover art if there was any.
    if (! editable)
    {
        for (const auto& [key, values] : properties)
            if (stringsLibsndfileCarries.count (key.to8Bit (true)) == 0)
                lost.push_back (key.to8Bit (true));
        if (! pictures.empty())
            lost.push_back ("cover art");
    }
    for (const auto& [key, values] : refused)
        lost.push_back (key.to8Bit (true));
    // For example, one lost ISRC gives "... has no room for the ISRC tag of the input; not
    // copied". Two or more lost names use "tags".
    if (! lost.empty())
        warnings.push_back (formatName + " has no room for the "
                            + joined (lost) + (lost.size() == 1 ? " tag" : " tags") + " of the input; not copied");
    return warnings;
}
