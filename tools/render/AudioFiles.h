#pragma once

#include "FileMetadata.h"

#include <JuceHeader.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Reading and writing audio files, through libsndfile: WAV in every
// encoding (WAVE_FORMAT_EXTENSIBLE too), W64, RF64, AIFF and AIFF-C, CAF,
// FLAC, Ogg Vorbis and Opus and MP3 in; the lossless ones of these out.

// Where audio comes from: a file, or a buffer in memory (the demo clip and
// the tests). read() returns false with a message when the data is broken;
// it is called with consecutive ranges from the start.
class AudioInput
{
public:
    virtual ~AudioInput() = default;
    virtual int getNumChannels() const = 0;
    virtual double getSampleRate() const = 0;
    virtual juce::int64 getLengthInSamples() const = 0;
    virtual int getBitsPerSample() const = 0; // 0 when it has no word length of its own; 32 for float
    virtual std::string getName() const = 0;
    virtual AudioMetadata getMetadata() const { return {}; }
    virtual juce::File getSourceFile() const { return {}; }   // none for audio in memory
    virtual std::vector<std::string> getWarnings() const { return {}; }   // one line each, naming the file
    virtual bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples, std::string& error) = 0;
};

// Opens an audio file for reading. On failure returns null and a one-line
// message naming the file.
std::unique_ptr<AudioInput> openAudioFile (const juce::File& file, std::string& error);

// A buffer in memory (copied).
std::unique_ptr<AudioInput> makeMemoryInput (const juce::AudioBuffer<float>& audio, double sampleRate, std::string name);

// A format the renderer writes.
struct OutputFormat
{
    const char* name;        // as the report shows it: "WAV", "FLAC", ...
    const char* extension;   // the usual one, for --format
    int container;           // libsndfile's major format
    bool storesFloat;        // takes 32-bit float words besides 16 and 24 bits
};

// The output format chosen by a file's extension; null for anything else.
const OutputFormat* formatForExtension (const juce::String& extension);

// For an extension that is not an output format: why, in a few words
// ("MP3 files are read but not written (...)", or "unknown output format").
std::string whyNotAnOutputFormat (const juce::String& extension);

// Whether the extension is one of an audio format this program reads or
// writes (a path with one names a file, not a folder).
bool isAudioFileExtension (const juce::String& extension);

// The extensions accepted for output, for messages: ".wav, .w64, ...".
std::string outputExtensions();

// Why an output of this many frames cannot be written in the format, or
// empty when it can. A container whose header counts its bytes in 32 bits
// (AIFF) holds at most 4 GiB, less room for its header and the input's
// metadata (metadataBytes); a WAV that would outgrow that is written as RF64,
// so only the ones that have no 64-bit form are refused, before anything is
// written.
std::string checkOutputSize (const OutputFormat& format, juce::int64 frames, int numChannels, int bits,
                             std::size_t metadataBytes);

// The word length to write: the one asked for, else the input's when the
// format can store it, else 24 (32 stands for float). Returns 0 and a
// message when the format cannot write the depth asked for.
int chooseBitDepth (const OutputFormat& format, int requestedBits, int inputBits, std::string& error);

// A file written under a temporary name beside its target and renamed over
// it only by commit(); the temporary is removed if commit() never happens.
// The temporary is held under an exclusive lock while this object lives,
// so that removeStaleTemporaries() can tell it from one whose process was
// killed before it could clean up.
class PendingOutputFile
{
public:
    explicit PendingOutputFile (const juce::File& target);
    ~PendingOutputFile();
    PendingOutputFile (const PendingOutputFile&) = delete;
    PendingOutputFile& operator= (const PendingOutputFile&) = delete;

    // Creates and locks the temporary. False, with a message naming the
    // target, when it cannot.
    bool create (std::string& error);

    const juce::File& getTemporaryFile() const noexcept { return temporary; }
    const juce::File& getTarget() const noexcept { return target; }
    int getDescriptor() const noexcept { return descriptor; }
    bool commit (std::string& error);

private:
    juce::File target, temporary;
    int descriptor = -1;
    bool committed = false;
};

// Removes the temporaries of this program's naming in a folder that no
// live process holds (left by a run killed outright or by a power cut).
// Returns the names removed; those that could not be removed go into
// failures as one-line messages.
std::vector<std::string> removeStaleTemporaries (const juce::File& folder, std::vector<std::string>& failures);

// Writes audio into a pending file. Integer words are made from the float
// samples by rounding, with anything beyond full scale clipped to it.
class AudioFileWriter
{
public:
    ~AudioFileWriter();

    // Opens the writer; tags and broadcast data go in where the format has
    // room for them. expectedFrames decides whether a WAV needs the 64-bit
    // header. Null and a one-line message naming the target on failure.
    static std::unique_ptr<AudioFileWriter> create (const OutputFormat& format, const PendingOutputFile& file,
                                                    double sampleRate, int numChannels, int bits,
                                                    juce::int64 expectedFrames, const AudioMetadata& metadata,
                                                    std::string& error);

    // Writes the block and leaves in it exactly what the file holds (after
    // rounding to the word length and clipping). False when the disk refuses.
    bool write (juce::AudioBuffer<float>& block);

    // Samples that lay beyond full scale and were clipped, so far.
    juce::int64 getClippedSamples() const noexcept { return clipped; }

    // What the input carried that the format has no room for, each in a few
    // words ("the album tag", "the bext chunk").
    const std::vector<std::string>& getMetadataNotCopied() const noexcept { return notCopied; }

    // Completes the file (its header) and reads it back: false, with a
    // one-line message naming the target, when the closing fails or the file
    // does not hold every frame written.
    bool close (std::string& error);

private:
    AudioFileWriter() = default;

    struct SndfileHandle;
    std::unique_ptr<SndfileHandle> handle;
    int bits = 24, numChannels = 1;
    juce::int64 clipped = 0, framesWritten = 0;
    juce::File written;
    std::string targetName;
    std::vector<std::string> notCopied;
    std::vector<int> words;
    std::vector<float> interleaved;
};

// Whether two paths name the same file (also through links).
bool isSameFile (const juce::File& a, const juce::File& b);

// "name: what went wrong (reason)" for a failed system call on a file.
std::string systemError (const juce::File& file, const std::string& what, int errorNumber);
