#include "FileMetadata.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

namespace
{
// The tags copied from an input to its output, by libsndfile's names.
const std::pair<int, const char*> tagNames[] {
    { SF_STR_TITLE, "title" },       { SF_STR_ARTIST, "artist" },  { SF_STR_ALBUM, "album" },
    { SF_STR_DATE, "date" },         { SF_STR_COMMENT, "comment" }, { SF_STR_COPYRIGHT, "copyright" },
    { SF_STR_GENRE, "genre" },       { SF_STR_TRACKNUMBER, "tracknumber" }, { SF_STR_LICENSE, "license" },
};

// A chunk larger than this is not held in memory to be copied (no real
// metadata chunk comes near it).
constexpr std::size_t largestChunk = 16u << 20;

// Layout of a bext chunk (EBU Tech 3285): the fields the output changes.
constexpr std::size_t bextVersionOffset = 346;
constexpr std::size_t bextLoudnessOffset = 412, bextLoudnessBytes = 10;
constexpr std::size_t bextCodingHistoryOffset = 602;

int familyOf (int container)
{
    switch (container)
    {
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_RF64: return SF_FORMAT_WAV;
        case SF_FORMAT_AIFF: return SF_FORMAT_AIFF;
        case SF_FORMAT_CAF: return SF_FORMAT_CAF;
        default: return 0;
    }
}

// Chunks an output gets anew rather than from its input: its layout, its
// audio, padding, the tags (written from the tags above) and the input's
// peak figures, which limiting makes untrue.
bool isRewritten (int family, const std::string& id, const std::vector<char>& data)
{
    static const std::set<std::string> wav { "RIFF", "RIFX", "RF64", "ds64", "fmt ", "fact", "data", "PEAK",
                                             "JUNK", "junk", "PAD ", "FLLR", "bext" };
    static const std::set<std::string> aiff { "FORM", "COMM", "SSND", "FVER", "NAME", "AUTH", "ANNO", "(c) ", "PEAK", "CHAN" };
    static const std::set<std::string> caf { "desc", "data", "pakt", "free", "peak", "info", "chan", "kuki" };
    if (family == SF_FORMAT_WAV)
        return wav.count (id) != 0 || (id == "LIST" && data.size() >= 4 && std::memcmp (data.data(), "INFO", 4) == 0);
    if (family == SF_FORMAT_AIFF)
        return aiff.count (id) != 0;
    return caf.count (id) != 0;
}

// The fields of a WAV's INFO list (after its type) that no tag carries,
// but for the software's name, which the output does not keep anyway.
std::vector<std::string> fieldsWithoutTag (const std::vector<char>& list)
{
    static const std::set<std::string> tagged { "INAM", "IART", "IPRD", "ICRD", "ICMT", "ICOP", "IGNR", "ITRK", "ISFT" };
    std::vector<std::string> fields;
    for (std::size_t at = 4; at + 8 <= list.size();)
    {
        const std::string id (list.data() + at, 4);
        std::uint32_t length = 0;
        std::memcpy (&length, list.data() + at + 4, 4);
        if (id.find ('\0') == std::string::npos && tagged.count (id) == 0)
            fields.push_back ("the " + id + " field");
        at += 8 + (std::size_t) length + (length & 1);
    }
    return fields;
}

std::string chunkName (const std::string& id)
{
    auto name = id;
    while (! name.empty() && (name.back() == ' ' || name.back() == '\0'))
        name.pop_back();
    return "the " + name + " chunk";
}

// libsndfile writes a chunk's length rounded up to a multiple of four, so
// the data is padded to that here, with zeros, rather than with whatever
// follows it in memory.
std::vector<char> paddedToFour (std::vector<char> data)
{
    data.resize ((data.size() + 3) & ~std::size_t (3), '\0');
    return data;
}

// A list's subchunks are read up to its end, where padding would be taken
// for one more: a LIST chunk reaches four bytes by lengthening its last
// subchunk (two zeros more at the end of its text). False when the list
// does not end where its last subchunk does.
bool lengthenLastSubchunk (std::vector<char>& list)
{
    std::size_t last = 0;
    std::size_t at = 4;
    while (at + 8 <= list.size())
    {
        std::uint32_t length = 0;
        std::memcpy (&length, list.data() + at + 4, 4);
        last = at;
        at += 8 + (std::size_t) length + (length & 1);
    }
    if (at != list.size() || last == 0 || list.size() % 4 == 0)
        return at == list.size();
    std::uint32_t length = 0;
    std::memcpy (&length, list.data() + last + 4, 4);
    const std::uint32_t longer = length + 2;
    list.resize (last + 8 + length, '\0');   // its old padding byte, if any, is text now
    list.resize (last + 8 + longer + (longer & 1), '\0');
    std::memcpy (list.data() + last + 4, &longer, 4);
    return true;
}

bool setChunk (SNDFILE* file, const std::string& id, const std::vector<char>& data)
{
    auto padded = data;
    if (id == "LIST" && ! lengthenLastSubchunk (padded))
        return false;
    padded = paddedToFour (std::move (padded));
    SF_CHUNK_INFO info {};
    std::memcpy (info.id, id.data(), std::min (id.size(), sizeof (info.id) - 1));
    info.id_size = (unsigned) id.size();
    info.datalen = (unsigned) padded.size();
    info.data = padded.data();
    return sf_set_chunk (file, &info) == SF_ERR_NO_ERROR;
}
}

std::size_t AudioMetadata::bytes() const
{
    std::size_t total = infoList.size() + 8 + broadcastChunk.size() + 8 + 256;   // and room for the added coding history
    for (const auto& [name, text] : tags)
        total += text.size() + 16;
    for (const auto& c : chunks)
        total += c.data.size() + 16;
    return total;
}

AudioMetadata readMetadata (SNDFILE* file, int format)
{
    AudioMetadata m;
    for (const auto& [id, name] : tagNames)
        if (const char* text = sf_get_string (file, id); text != nullptr && *text != '\0')
            m.tags[name] = text;

    m.chunkFamily = familyOf (format & SF_FORMAT_TYPEMASK);
    if (m.chunkFamily == 0)
        return m;
    for (auto* it = sf_get_chunk_iterator (file, nullptr); it != nullptr; it = sf_next_chunk_iterator (it))
    {
        // The identifier comes with the data: ask for none of it first.
        SF_CHUNK_INFO info {};
        char none = 0;
        info.data = &none;
        info.datalen = 0;
        if (sf_get_chunk_data (it, &info) != SF_ERR_NO_ERROR)
            continue;
        const std::string id (info.id, std::min<std::size_t> (info.id_size, sizeof (info.id)));
        const bool broadcast = m.chunkFamily == SF_FORMAT_WAV && id == "bext";
        // A LIST chunk's type, in its data, says whether it holds the tags.
        if (! broadcast && id != "LIST" && isRewritten (m.chunkFamily, id, {}))
            continue;
        SF_CHUNK_INFO size {};
        if (sf_get_chunk_size (it, &size) != SF_ERR_NO_ERROR)
            continue;
        if (size.datalen > largestChunk)
        {
            m.notCarried.push_back (chunkName (id) + " of the input is over 16 MiB and not copied");
            continue;
        }
        if (m.chunkFamily == SF_FORMAT_WAV && id == "levl")
        {
            m.notCarried.push_back (chunkName (id) + " of the input (its peak envelope, which the limiting changes) is not copied");
            continue;
        }
        std::vector<char> data (size.datalen);
        info.datalen = size.datalen;
        info.data = data.data();
        if (size.datalen > 0 && sf_get_chunk_data (it, &info) != SF_ERR_NO_ERROR)
            continue;
        if (broadcast && data.size() < bextCodingHistoryOffset)
            m.notCarried.push_back ("the bext chunk of the input is too short to be a broadcast record and not copied");
        else if (broadcast)
            m.broadcastChunk = std::move (data);
        else if (m.chunkFamily == SF_FORMAT_WAV && id == "LIST" && isRewritten (m.chunkFamily, id, data))
            m.infoList = std::move (data);
        else if (! isRewritten (m.chunkFamily, id, data))
            m.chunks.push_back ({ id, std::move (data) });
    }
    return m;
}

std::vector<char> broadcastChunkForOutput (const std::vector<char>& input, const std::string& codingHistoryLine)
{
    if (input.size() < bextCodingHistoryOffset)
        return {};
    std::vector<char> chunk (input);
    const auto version = (std::uint16_t) ((unsigned char) chunk[bextVersionOffset] | ((unsigned char) chunk[bextVersionOffset + 1] << 8));
    if (version >= 2)
    {
        chunk[bextVersionOffset] = 1;
        chunk[bextVersionOffset + 1] = 0;
        std::fill_n (chunk.begin() + (std::ptrdiff_t) bextLoudnessOffset, bextLoudnessBytes, '\0');
    }
    // The history is text; the padding after it goes, the new line follows
    // the last one there, on a line of its own.
    while (chunk.size() > bextCodingHistoryOffset && chunk.back() == '\0')
        chunk.pop_back();
    if (chunk.size() > bextCodingHistoryOffset && chunk.back() != '\n')
    {
        chunk.push_back ('\r');
        chunk.push_back ('\n');
    }
    chunk.insert (chunk.end(), codingHistoryLine.begin(), codingHistoryLine.end());
    return chunk;
}

std::vector<std::string> writeMetadata (SNDFILE* file, int container, const AudioMetadata& metadata,
                                        const std::string& codingHistoryLine)
{
    std::vector<std::string> dropped;
    const int family = familyOf (container);
    // A WAV's INFO list goes whole into an output of its family, tags and
    // all; elsewhere the tags go one by one, and its other fields are lost.
    const bool infoListCarried = family == SF_FORMAT_WAV && ! metadata.infoList.empty()
                              && setChunk (file, "LIST", metadata.infoList);
    if (! infoListCarried)
    {
        for (const auto& [id, name] : tagNames)
            if (const auto it = metadata.tags.find (name); it != metadata.tags.end())
                if (sf_set_string (file, id, it->second.c_str()) != SF_ERR_NO_ERROR)
                    dropped.push_back ("the " + std::string (name) + " tag");
        for (const auto& field : fieldsWithoutTag (metadata.infoList))
            dropped.push_back (field);
    }

    if (! metadata.broadcastChunk.empty())
    {
        const auto chunk = broadcastChunkForOutput (metadata.broadcastChunk, codingHistoryLine);
        if (family != SF_FORMAT_WAV || chunk.empty() || ! setChunk (file, "bext", chunk))
            dropped.push_back ("the bext chunk");
    }
    for (const auto& c : metadata.chunks)
        if (family != metadata.chunkFamily || ! setChunk (file, c.id, c.data))
            dropped.push_back (chunkName (c.id));
    return dropped;
}
