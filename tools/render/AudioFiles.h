#pragma once

#include <JuceHeader.h>

#include <memory>
#include <string>

// Where audio comes from: a file, or a buffer in memory (the demo clip and
// the tests). read() returns false with a message when the data is broken.
class AudioInput
{
public:
    virtual ~AudioInput() = default;
    virtual int getNumChannels() const = 0;
    virtual double getSampleRate() const = 0;
    virtual juce::int64 getLengthInSamples() const = 0;
    virtual int getBitsPerSample() const = 0; // 0 when it has no word length of its own
    virtual std::string getName() const = 0;
    virtual bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples, std::string& error) = 0;
};

// Opens a WAV, AIFF or FLAC file for reading. On failure returns null and a
// one-line message naming the file.
std::unique_ptr<AudioInput> openAudioFile (const juce::File& file, std::string& error);

// A buffer in memory (copied).
std::unique_ptr<AudioInput> makeMemoryInput (const juce::AudioBuffer<float>& audio, double sampleRate, std::string name);

// The output format chosen by a file's extension (.wav, .aif, .aiff,
// .flac); null for anything else.
std::unique_ptr<juce::AudioFormat> formatForExtension (const juce::String& extension);

// The word length to write: the one asked for, else the input's when the
// format can store it, else 24. Returns 0 and a message when the format
// cannot write the depth asked for.
int chooseBitDepth (juce::AudioFormat& format, int requestedBits, int inputBits, std::string& error);

// A file written under a temporary name beside its target and renamed over
// it only by commit(); the temporary is removed if commit() never happens.
class PendingOutputFile
{
public:
    explicit PendingOutputFile (const juce::File& target);
    ~PendingOutputFile();

    const juce::File& getTemporaryFile() const noexcept { return temporary; }
    const juce::File& getTarget() const noexcept { return target; }
    bool commit (std::string& error);

private:
    juce::File target, temporary;
    bool committed = false;
};

// Opens a writer on a pending file.
std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::AudioFormat& format, const PendingOutputFile& file,
                                                       double sampleRate, int numChannels, int bits,
                                                       std::string& error);

// Whether two paths name the same file (also through links).
bool isSameFile (const juce::File& a, const juce::File& b);

// "name: what went wrong (reason)" for a failed system call on a file.
std::string systemError (const juce::File& file, const std::string& what, int errorNumber);
