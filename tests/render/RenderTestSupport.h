/*
 * Each helper either builds a test's inputs or checks its outputs, and they meet on a TempFolder.
 * A test writes inputs into the folder with writeAudio or writeEncoded, runs the program on paths
 * from path(), and reads the results back with readAudio or lists them with names(). writeAudio
 * only chooses a libsndfile format from the file extension and word length, then hands the write
 * to writeEncoded. Files are written with libsndfile but read back through openAudioFile, so a
 * round trip also passes through the program's own reader.
 */
#pragma once

// Helpers shared by the renderer's tests: a temporary folder, the program
// run in process, and audio files written and read back.
#include "AudioFiles.h"
#include "CommandLine.h"

#include <JuceHeader.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace renderTest
{
struct TempFolder
{
    // getNonexistentChildFile picks a child name that does not exist yet, adding a suffix when
    // needed, so each instance starts from an empty folder.
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("veltrane-render-test", ""))
    {
        folder.createDirectory();
    }
    // Everything below the folder is removed with it, including anything a failing test left
    // behind.
    ~TempFolder() { folder.deleteRecursively(); }

    // Names may contain slashes, such as "in/a1.wav"; getChildFile resolves them below the folder
    // without creating anything.
    juce::File operator[] (const char* name) const { return folder.getChildFile (name); }
    std::string path (const char* name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }

    juce::StringArray names() const
    {
        // Hidden files included: that is where temporaries would hide.
        juce::StringArray result;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
            result.add (f.getRelativePathFrom (folder));
        // The listing is sorted with case counted, so two listings compare equal however the file
        // system ordered them.
        result.sort (false);
        return result;
    }

    juce::File folder;
};

struct CliResult
{
    int exitCode;
    std::string out, err;
};

inline CliResult runCli (const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    // Output and error text go into string streams instead of the console, so a test can search
    // them; the exit code comes back as the program returned it.
    const int code = runCommandLine (args, out, err, false, nullptr);
    return { code, out.str(), err.str() };
}

inline juce::AudioBuffer<float> sine (int channels, int length, double rate, double hz, float amplitude)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate + c));
    return b;
}

// Writes a file in any encoding libsndfile has; tags and a broadcast
// record go in when given.
inline void writeEncoded (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int sfFormat,
                   const std::map<int, std::string>& tags = {}, const SF_BROADCAST_INFO* bext = nullptr)
{
    // Deleting first means nothing of an earlier file at this path remains.
    file.deleteFile();
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = audio.getNumChannels();
    info.format = sfFormat;
    SNDFILE* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    // ASSERT in a void helper returns from this function only; the calling test goes on and fails
    // later when the file is missing.
    ASSERT_NE (sf, nullptr) << sf_strerror (nullptr);
    for (const auto& [id, text] : tags)
        sf_set_string (sf, id, text.c_str());
    if (bext != nullptr)
        sf_command (sf, SFC_SET_BROADCAST_INFO, const_cast<SF_BROADCAST_INFO*> (bext), (int) sizeof (*bext));
    std::vector<float> interleaved ((size_t) audio.getNumSamples() * (size_t) info.channels);
    for (int c = 0; c < info.channels; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            interleaved[(size_t) (i * info.channels + c)] = audio.getSample (c, i);
    EXPECT_EQ (sf_writef_float (sf, interleaved.data(), audio.getNumSamples()), audio.getNumSamples());
    EXPECT_EQ (sf_close (sf), 0);
}

// The plain encoding of a word length (32 is float) in the file's format by extension.
inline void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    const auto ext = file.getFileExtension().toLowerCase();
    // The extension is lower-cased first; any extension not matched here is written as WAV.
    const int container = ext == ".flac" ? SF_FORMAT_FLAC : (ext == ".aif" || ext == ".aiff") ? SF_FORMAT_AIFF : SF_FORMAT_WAV;
    // Any word length other than 16 or 24, not only 32, gives float samples.
    const int encoding = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
    writeEncoded (file, audio, rate, container | encoding);
}

inline juce::AudioBuffer<float> readAudio (const juce::File& file, double* rate = nullptr)
{
    std::string error;
    auto input = openAudioFile (file, error);
    EXPECT_NE (input, nullptr) << error;
    // An empty buffer comes back on failure, so a caller comparing sample counts sees 0 rather
    // than reading through a null reader.
    if (input == nullptr)
        return {};
    juce::AudioBuffer<float> b (input->getNumChannels(), (int) input->getLengthInSamples());
    EXPECT_TRUE (input->read (b, 0, b.getNumSamples(), error)) << error;
    if (rate != nullptr)
        *rate = input->getSampleRate();
    return b;
}

} // namespace renderTest
