#include "AudioFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace
{
// Passes reads through and remembers whether one came back short. The
// framework's WAV and AIFF readers fill a short read with silence, and its
// FLAC reader does the same when the decoder runs out of data, so this is
// how a truncated file is told from a complete one.
class ShortReadWatch : public juce::InputStream
{
public:
    ShortReadWatch (std::unique_ptr<juce::InputStream> source, std::shared_ptr<bool> flag)
        : in (std::move (source)), ranShort (std::move (flag)) {}

    juce::int64 getTotalLength() override   { return in->getTotalLength(); }
    bool isExhausted() override
    {
        const bool exhausted = in->isExhausted();
        if (exhausted && watching())
            *ranShort = true;
        return exhausted;
    }
    juce::int64 getPosition() override      { return in->getPosition(); }
    bool setPosition (juce::int64 pos) override { return in->setPosition (pos); }

    int read (void* dest, int howMany) override
    {
        const int got = in->read (dest, howMany);
        if (howMany > 0 && got < howMany && watching() && (exactReads || got <= 0))
            *ranShort = true;
        return got;
    }

    // Header parsing may legitimately read past the end while trying the
    // formats one by one; only the sample reads count. The WAV and AIFF
    // readers ask for exactly the bytes of the samples they want, so any
    // short read means missing audio; the FLAC decoder reads ahead in
    // chunks, and only its asking again after the end does.
    void startWatching (bool readsAreExact) noexcept
    {
        exactReads = readsAreExact;
        active = true;
    }

private:
    bool watching() const noexcept { return active; }

    std::unique_ptr<juce::InputStream> in;
    std::shared_ptr<bool> ranShort;
    bool active = false, exactReads = true;
};

class FileInput : public AudioInput
{
public:
    FileInput (std::unique_ptr<juce::AudioFormatReader> r, ShortReadWatch* w, std::shared_ptr<bool> flag, juce::File f)
        : reader (std::move (r)), watch (w), ranShort (std::move (flag)), file (std::move (f))
    {
        watch->startWatching (! reader->getFormatName().containsIgnoreCase ("flac"));
    }

    int getNumChannels() const override             { return (int) reader->numChannels; }
    double getSampleRate() const override           { return reader->sampleRate; }
    juce::int64 getLengthInSamples() const override { return reader->lengthInSamples; }
    int getBitsPerSample() const override           { return (int) reader->bitsPerSample; }
    std::string getName() const override            { return file.getFullPathName().toStdString(); }

    bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples, std::string& error) override
    {
        if (! reader->read (&buffer, 0, numSamples, start, true, true) || *ranShort)
        {
            error = getName() + ": truncated or damaged (the audio ends before the file says it does)";
            return false;
        }
        // An infinite sample would hold the limiter's gain at zero for the
        // whole look-ahead and come out as NaN; neither is audio.
        if (reader->usesFloatingPointData)
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const float* x = buffer.getReadPointer (c);
                for (int i = 0; i < numSamples; ++i)
                    if (! std::isfinite (x[i]))
                    {
                        error = getName() + ": sample " + std::to_string (start + i) + " is not a number (NaN or infinite)";
                        return false;
                    }
            }
        return true;
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    ShortReadWatch* watch; // owned by the reader
    std::shared_ptr<bool> ranShort;
    juce::File file;
};

class MemoryInput : public AudioInput
{
public:
    MemoryInput (const juce::AudioBuffer<float>& a, double rate, std::string n)
        : audio (a), sampleRate (rate), name (std::move (n)) {}

    int getNumChannels() const override             { return audio.getNumChannels(); }
    double getSampleRate() const override           { return sampleRate; }
    juce::int64 getLengthInSamples() const override { return audio.getNumSamples(); }
    int getBitsPerSample() const override           { return 0; }
    std::string getName() const override            { return name; }

    bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples, std::string&) override
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, audio, c, (int) start, numSamples);
        return true;
    }

private:
    juce::AudioBuffer<float> audio;
    double sampleRate;
    std::string name;
};
}

std::string systemError (const juce::File& file, const std::string& what, int errorNumber)
{
    return file.getFullPathName().toStdString() + ": " + what + " (" + std::strerror (errorNumber) + ")";
}

std::unique_ptr<AudioInput> openAudioFile (const juce::File& file, std::string& error)
{
    const std::string name = file.getFullPathName().toStdString();
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
    {
        error = errno == ENOENT ? name + ": no such file" : systemError (file, "cannot be opened", errno);
        return nullptr;
    }
    if (S_ISDIR (st.st_mode))
    {
        error = name + ": is a folder, not an audio file";
        return nullptr;
    }

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
    {
        error = name + ": cannot be read (" + stream->getStatus().getErrorMessage().toStdString() + ")";
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);

    // The readers ask for a few kilobytes at a time; a large buffer saves
    // most of the system calls.
    auto buffered = std::make_unique<juce::BufferedInputStream> (stream.release(), 1 << 18, true);
    auto flag = std::make_shared<bool> (false);
    auto watch = std::make_unique<ShortReadWatch> (std::move (buffered), flag);
    auto* watchPtr = watch.get();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::unique_ptr<juce::InputStream> (std::move (watch))));

    if (reader == nullptr)
    {
        error = name + ": not a WAV, AIFF or FLAC file, or its header is damaged";
        return nullptr;
    }
    if (reader->numChannels < 1 || reader->numChannels > 2)
    {
        error = name + ": has " + std::to_string (reader->numChannels) + " channels; only mono and stereo are supported";
        return nullptr;
    }
    if (! (reader->sampleRate >= 1000.0 && reader->sampleRate <= 768000.0))
    {
        error = name + ": sample rate " + juce::String (reader->sampleRate, 0).toStdString()
              + " Hz is not supported (1000 to 768000 Hz)";
        return nullptr;
    }
    if (reader->lengthInSamples < 0 || reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max())
    {
        error = name + ": its length is damaged or too long";
        return nullptr;
    }
    return std::make_unique<FileInput> (std::move (reader), watchPtr, flag, file);
}

std::unique_ptr<AudioInput> makeMemoryInput (const juce::AudioBuffer<float>& audio, double sampleRate, std::string name)
{
    return std::make_unique<MemoryInput> (audio, sampleRate, std::move (name));
}

std::unique_ptr<juce::AudioFormat> formatForExtension (const juce::String& extension)
{
    const auto ext = extension.toLowerCase().trimCharactersAtStart (".");
    if (ext == "wav")                  return std::make_unique<juce::WavAudioFormat>();
    if (ext == "aif" || ext == "aiff") return std::make_unique<juce::AiffAudioFormat>();
    if (ext == "flac")                 return std::make_unique<juce::FlacAudioFormat>();
    return nullptr;
}

int chooseBitDepth (juce::AudioFormat& format, int requestedBits, int inputBits, std::string& error)
{
    const auto depths = format.getPossibleBitDepths();
    if (requestedBits != 0)
    {
        if (requestedBits != 8 && depths.contains (requestedBits))
            return requestedBits;
        juce::StringArray offered;
        for (int d : depths)
            if (d != 8)
                offered.add (juce::String (d));
        error = "--bits: " + format.getFormatName().upToFirstOccurrenceOf (" ", false, false).toStdString() + " files take "
              + offered.joinIntoString (", ").toStdString() + " bits, not " + std::to_string (requestedBits);
        return 0;
    }
    if (inputBits > 8 && depths.contains (inputBits))
        return inputBits;
    return 24;
}

PendingOutputFile::PendingOutputFile (const juce::File& t) : target (t)
{
    // Hidden, beside the target, so the final rename stays on one file
    // system and is atomic.
    const auto suffix = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    temporary = target.getSiblingFile ("." + target.getFileName() + "." + suffix + ".part");
}

PendingOutputFile::~PendingOutputFile()
{
    if (! committed)
        temporary.deleteFile();
}

bool PendingOutputFile::commit (std::string& error)
{
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        error = systemError (target, "cannot be written", errno);
        return false;
    }
    committed = true;
    return true;
}

std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::AudioFormat& format, const PendingOutputFile& file,
                                                       double sampleRate, int numChannels, int bits,
                                                       std::string& error)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file.getTemporaryFile(), 1 << 18);
    if (stream->failedToOpen())
    {
        error = file.getTarget().getFullPathName().toStdString() + ": cannot be written ("
              + stream->getStatus().getErrorMessage().toStdString() + ")";
        return nullptr;
    }
    // FLAC's middle compression level: most of the size saving for little time.
    const int quality = format.getFormatName().containsIgnoreCase ("flac") ? 5 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, {}, quality));
    if (writer == nullptr)
    {
        error = file.getTarget().getFullPathName().toStdString() + ": " + format.getFormatName().toStdString()
              + " cannot store " + std::to_string (numChannels) + " channels of " + std::to_string (bits)
              + " bits at " + juce::String (sampleRate, 0).toStdString() + " Hz";
        return nullptr;
    }
    stream.release(); // the writer owns it now
    return writer;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a.getLinkedTarget() == b.getLinkedTarget();
}
