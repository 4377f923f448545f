#pragma once

#include <JuceHeader.h>

#include <string>
#include <vector>

// Delivery tags (ISRC, title, artist, album, album artist, composer, track
// and disc numbers, dates, comments, cover art, ...) copied from an input
// to a finished output through TagLib, which knows each container's own
// spelling of them: Vorbis comments and picture blocks in FLAC, an ID3v2
// chunk in WAV and AIFF (beside the INFO list and chunks copied already).
// `container` is libsndfile's major format of the output. Returns, as
// phrases for the report (without the file's name), what the output could
// not take.
std::vector<std::string> copyTags (const juce::File& input, const juce::File& output, int container,
                                   const std::string& formatName);

// "TagLib 1.13.0", for the renderer's version.
std::string tagLibraryVersion();
