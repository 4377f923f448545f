#pragma once

#include <sndfile.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// What an input carries besides its audio, and how much of it an output's
// format can take.

struct AudioMetadata
{
    std::map<std::string, std::string> tags;   // "title", "artist", "album", "date", "comment", ...

    // A WAV's INFO list as the input holds it: the tags above and fields
    // that have no tag here (engineer, source, ...). An output of the WAV
    // family takes it whole in place of the tags.
    std::vector<char> infoList;

    // The broadcast-WAV (bext) chunk as the input holds it, whatever the
    // length of its coding history; empty when none.
    std::vector<char> broadcastChunk;

    // The input's other chunks that say something about the audio (cue
    // points, loops, iXML, cart, ...), under the identifiers of the container
    // family they come from, which only an output of that family can carry.
    struct Chunk
    {
        std::string id;
        std::vector<char> data;
    };
    int chunkFamily = 0;                 // libsndfile's major format: WAV (also for RF64), AIFF or CAF
    std::vector<Chunk> chunks;
    // Chunks not carried whatever the output, each in a sentence for the
    // report ("the levl chunk of the input (...) is not copied").
    std::vector<std::string> notCarried;

    // Bytes the chunks take in an output's header, roughly.
    std::size_t bytes() const;
};

// The tags and chunks of a file open for reading whose format is `format`
// (libsndfile's SF_INFO::format).
AudioMetadata readMetadata (SNDFILE* file, int format);

// The broadcast chunk for an output: the input's whole, its coding history
// extended by `codingHistoryLine` (a line in the form broadcasters use,
// "A=PCM,F=48000,W=24,M=stereo,T=..."), and its loudness fields, which
// describe the input, cleared: a version-2 record is written as version 1,
// which has no loudness. The input's chunk is at least the record's 602
// bytes (readMetadata keeps no shorter one).
std::vector<char> broadcastChunkForOutput (const std::vector<char>& input, const std::string& codingHistoryLine);

// Puts into a file just opened for writing (no audio yet) whatever of the
// metadata its container (libsndfile's major format) has room for. Returns
// what it had no room for, each as a few words ("the bext chunk", "the album
// tag"), for the report; the notCarried sentences are the caller's to pass on.
std::vector<std::string> writeMetadata (SNDFILE* file, int container, const AudioMetadata& metadata,
                                        const std::string& codingHistoryLine);
