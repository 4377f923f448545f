#include "AudioFiles.h"
#include "FileWords.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A name suffix for a temporary file. Each thread draws from its own
// generator: a batch creates its outputs from several threads at once, and
// one shared generator would be a data race.
std::uint64_t uniqueSuffix()
{
    thread_local std::mt19937_64 generator ([] {
        std::random_device device;
        const std::uint64_t seed = (std::uint64_t (device()) << 32) ^ device();
        return seed ^ std::hash<std::thread::id>() (std::this_thread::get_id());
    }());
    return generator();
}

// The word length an encoding stands for; 0 for lossy ones, which have none.
int bitsOf (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_DPCM_8:
            return 8;
        case SF_FORMAT_PCM_16: case SF_FORMAT_DPCM_16: case SF_FORMAT_DWVW_16: case SF_FORMAT_ALAC_16:
        // Companded and ADPCM words decode to about 13 to 14 bits.
        case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: case SF_FORMAT_IMA_ADPCM: case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_GSM610: case SF_FORMAT_G721_32: case SF_FORMAT_G723_24: case SF_FORMAT_G723_40:
        case SF_FORMAT_DWVW_12: case SF_FORMAT_NMS_ADPCM_16: case SF_FORMAT_NMS_ADPCM_24:
        case SF_FORMAT_NMS_ADPCM_32: case SF_FORMAT_VOX_ADPCM:
            return 16;
        case SF_FORMAT_PCM_24: case SF_FORMAT_DWVW_24: case SF_FORMAT_ALAC_20: case SF_FORMAT_ALAC_24:
            return 24;
        // 32-bit integers and doubles are kept as well as the float
        // processing can: as float.
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_ALAC_32:
            return 32;
        default:
            return 0;
    }
}

// A header that promises more audio than the file holds is the mark of a
// truncated file. libsndfile trims the length to what is there and notes
// the promise in its log as "data : <promised> (should be <present>)";
// sizes of 0 and 0xFFFFFFFF are the placeholders of streamed files.
bool headerPromisesMoreThanTheFileHolds (SNDFILE* file)
{
    char log[16384] {};
    sf_command (file, SFC_GET_LOG_INFO, log, (int) sizeof (log));
    std::istringstream lines (log);
    for (std::string line; std::getline (lines, line);)
    {
        const auto first = line.find_first_not_of (' ');
        if (first == std::string::npos)
            continue;
        const std::string chunk = line.substr (first, 4);
        if (chunk != "RIFF" && chunk != "riff" && chunk != "RF64" && chunk != "FORM" && chunk != "data" && chunk != "SSND")
            continue;
        unsigned long long promised = 0, present = 0;
        if (std::sscanf (line.c_str() + first + 4, " : %llu (should be %llu)", &promised, &present) == 2
            && promised > present && promised != 0xFFFFFFFFull)
            return true;
    }
    return false;
}

// A lossy stream's length comes from its last page or frame header, and
// decoders do not all agree with it: libsndfile can end a Vorbis stream a
// few thousand frames before the length its header gives, where other
// decoders go on. Such a file is counted by decoding it through once; a
// shortfall of up to a second (encoder padding, a last page cut or
// mislabelled) is taken as the end of the track and rendered with a
// warning, more than that is a damaged file.
constexpr double lossyShortfallLimitSeconds = 1.0;

bool checkLossyLength (SNDFILE* file, SF_INFO& info, const std::string& name, std::vector<std::string>& warnings,
                       std::string& error)
{
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_OGG && major != SF_FORMAT_MPEG)
        return true;
    std::vector<float> block ((size_t) 8192 * (size_t) info.channels);
    sf_count_t decoded = 0;
    for (sf_count_t got; (got = sf_readf_float (file, block.data(), 8192)) > 0;)
        decoded += got;
    if (sf_seek (file, 0, SEEK_SET) != 0)
    {
        error = name + ": cannot be read (" + sf_strerror (file) + ")";
        return false;
    }
    if (decoded >= info.frames)
        return true;
    const auto missing = info.frames - decoded;
    const double seconds = (double) missing / info.samplerate;
    auto figures = [&]
    {
        return std::to_string ((long long) missing) + " frames (" + juce::String (1000.0 * seconds, 1).toStdString()
             + " ms) fewer than its header says (" + std::to_string ((long long) decoded) + " of "
             + std::to_string ((long long) info.frames) + ")";
    };
    if (seconds > lossyShortfallLimitSeconds)
    {
        error = name + ": truncated or damaged (the decoder gives " + figures() + "; up to "
              + juce::String (lossyShortfallLimitSeconds, 1).toStdString() + " s missing is rendered, more is refused)";
        return false;
    }
    warnings.push_back (name + ": the decoder gives " + figures() + "; the " + std::to_string ((long long) decoded)
                        + " decoded are rendered");
    info.frames = decoded;
    return true;
}

namespace
{
typedef float Quad __attribute__ ((vector_size (4 * sizeof (float))));
typedef int QuadLanes __attribute__ ((vector_size (4 * sizeof (int))));

// Interleaved stereo into its two channels, four frames at a time.
void splitStereo (const float* frames, float* left, float* right, int n) noexcept
{
    const QuadLanes evens { 0, 2, 4, 6 }, odds { 1, 3, 5, 7 };
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Quad a, b;
        std::memcpy (&a, frames + 2 * i, sizeof a);
        std::memcpy (&b, frames + 2 * i + 4, sizeof b);
        const Quad l = __builtin_shuffle (a, b, evens), r = __builtin_shuffle (a, b, odds);
        std::memcpy (left + i, &l, sizeof l);
        std::memcpy (right + i, &r, sizeof r);
    }
    for (; i < n; ++i)
    {
        left[i] = frames[2 * i];
        right[i] = frames[2 * i + 1];
    }
}

// Whether no sample is NaN or infinite: x - x is 0 for every finite x and
// NaN otherwise.
bool allFinite (const float* x, int n) noexcept
{
    QuadLanes bad {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Quad v;
        std::memcpy (&v, x + i, sizeof v);
        const Quad d = v - v;
        bad |= d != d;
    }
    bool any = bad[0] != 0 || bad[1] != 0 || bad[2] != 0 || bad[3] != 0;
    for (; i < n; ++i)
        any = any || ! std::isfinite (x[i]);
    return ! any;
}
} // namespace

class FileInput : public AudioInput
{
public:
    FileInput (SNDFILE* f, const SF_INFO& i, juce::File source) : file (f), info (i), path (std::move (source)) {}
    ~FileInput() override { sf_close (file); }

    int getNumChannels() const override             { return info.channels; }
    double getSampleRate() const override           { return (double) info.samplerate; }
    juce::int64 getLengthInSamples() const override { return (juce::int64) info.frames; }
    int getBitsPerSample() const override           { return bitsOf (info.format); }
    std::string getName() const override            { return path.getFullPathName().toStdString(); }

    AudioMetadata getMetadata() const override { return readMetadata (file, info.format); }
    juce::File getSourceFile() const override  { return path; }
    std::vector<std::string> getWarnings() const override { return warnings; }
    std::vector<std::string> warnings;

    bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples, std::string& error) override
    {
        if (start != position && sf_seek (file, (sf_count_t) start, SEEK_SET) < 0)
        {
            error = getName() + ": cannot be read (" + sf_strerror (file) + ")";
            return false;
        }
        const int channels = info.channels;
        interleaved.resize ((size_t) numSamples * (size_t) channels);
        const sf_count_t got = sf_readf_float (file, interleaved.data(), numSamples);
        position = start + got;
        if (got != numSamples)
        {
            // A short read is the end of a truncated file, whatever the
            // decoder calls it ("lost sync" for FLAC).
            const juce::String reason (sf_error (file) != SF_ERR_NO_ERROR ? sf_strerror (file) : "");
            error = getName() + ": truncated or damaged (the audio ends before the file says it does"
                  + (reason.isEmpty() ? std::string() : "; " + reason.trimCharactersAtEnd (".").toStdString()) + ")";
            return false;
        }
        if (channels == 2)
            splitStereo (interleaved.data(), buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
        else
            for (int c = 0; c < channels; ++c)
            {
                float* x = buffer.getWritePointer (c);
                for (int i = 0; i < numSamples; ++i)
                    x[i] = interleaved[(size_t) (i * channels + c)];
            }
        // An infinite sample would hold the limiter's gain at zero for the
        // whole look-ahead and come out as NaN; neither is audio.
        if (allFinite (interleaved.data(), numSamples * channels))
            return true;
        for (int c = 0; c < channels; ++c)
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
    SNDFILE* file;
    SF_INFO info;
    juce::File path;
    juce::int64 position = 0;
    std::vector<float> interleaved;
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

const OutputFormat outputFormats[] {
    { "WAV", "wav", SF_FORMAT_WAV, true },
    { "RF64", "rf64", SF_FORMAT_RF64, true },
    { "W64", "w64", SF_FORMAT_W64, true },
    { "AIFF", "aiff", SF_FORMAT_AIFF, true },
    { "CAF", "caf", SF_FORMAT_CAF, true },
    { "FLAC", "flac", SF_FORMAT_FLAC, false },
};

// Formats read but not written: lossy ones, whose encoders move the peaks
// the limiter has just set.
const std::pair<const char*, const char*> readOnlyFormats[] {
    { "mp3", "MP3" }, { "ogg", "Ogg Vorbis" }, { "oga", "Ogg Vorbis" }, { "opus", "Opus" },
};

juce::String bareExtension (const juce::String& extension)
{
    return extension.toLowerCase().trimCharactersAtStart (".");
}

bool lockedExclusively (int fd, bool wait)
{
    int result;
    do
        result = ::flock (fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool sameInode (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What PendingOutputFile adds to a name: a dot before it, and ".<16 hex
// digits>.part" after it.
constexpr std::size_t temporaryNameOverhead = 1 + 1 + 16 + 5;

// ".NAME.<hex>.part", as PendingOutputFile names its temporaries (NAME
// perhaps cut short; earlier versions wrote fewer hex digits).
bool isTemporaryName (const std::string& name)
{
    const std::string suffix = ".part";
    if (name.size() < 1 + 1 + 1 + 1 + suffix.size() || name[0] != '.'
        || name.compare (name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const auto stem = name.substr (0, name.size() - suffix.size());
    const auto dot = stem.rfind ('.');
    if (dot == std::string::npos || dot < 2 || stem.size() - dot - 1 < 1 || stem.size() - dot - 1 > 16)
        return false;
    return stem.find_first_not_of ("0123456789abcdef", dot + 1) == std::string::npos;
}
}

std::string systemError (const juce::File& file, const std::string& what, int errorNumber)
{
    return file.getFullPathName().toStdString() + ": " + what + " (" + std::strerror (errorNumber) + ")";
}

std::unique_ptr<AudioInput> openAudioFile (const juce::File& file, std::string& error)
{
    const std::string name = file.getFullPathName().toStdString();
    struct stat st {};
    if (::stat (name.c_str(), &st) != 0)
    {
        error = errno == ENOENT ? name + ": no such file" : systemError (file, "cannot be opened", errno);
        return nullptr;
    }
    if (S_ISDIR (st.st_mode))
    {
        error = name + ": is a folder, not an audio file";
        return nullptr;
    }
    const int fd = ::open (name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        error = systemError (file, "cannot be read", errno);
        return nullptr;
    }

    SF_INFO info {};
    SNDFILE* sf = sf_open_fd (fd, SFM_READ, &info, SF_TRUE);
    if (sf == nullptr)
    {
        error = name + ": not an audio file in a format this program reads, or its header is damaged ("
              + juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".").toStdString() + ")";
        return nullptr;
    }
    auto fail = [&] (std::string message) { sf_close (sf); error = std::move (message); return nullptr; };

    if (info.channels < 1 || info.channels > 2)
        return fail (name + ": has " + std::to_string (info.channels) + " channels; only mono and stereo are supported");
    if (! (info.samplerate >= 1000 && info.samplerate <= 768000))
        return fail (name + ": sample rate " + std::to_string (info.samplerate) + " Hz is not supported (1000 to 768000 Hz)");
    if (info.frames < 0 || info.frames > (sf_count_t) std::numeric_limits<int>::max())
        return fail (name + ": its length is damaged or too long");
    if (headerPromisesMoreThanTheFileHolds (sf))
        return fail (name + ": truncated or damaged (the audio ends before the file says it does)");
    std::vector<std::string> warnings;
    if (! checkLossyLength (sf, info, name, warnings, error))
    {
        sf_close (sf);
        return nullptr;
    }
    auto input = std::make_unique<FileInput> (sf, info, file);
    input->warnings = std::move (warnings);
    return input;
}

std::unique_ptr<AudioInput> makeMemoryInput (const juce::AudioBuffer<float>& audio, double sampleRate, std::string name)
{
    return std::make_unique<MemoryInput> (audio, sampleRate, std::move (name));
}

const OutputFormat* formatForExtension (const juce::String& extension)
{
    auto ext = bareExtension (extension);
    if (ext == "aif" || ext == "aifc")
        ext = "aiff";
    for (const auto& f : outputFormats)
        if (ext == f.extension)
            return &f;
    return nullptr;
}

std::string whyNotAnOutputFormat (const juce::String& extension)
{
    const auto ext = bareExtension (extension);
    for (const auto& [e, name] : readOnlyFormats)
        if (ext == e)
            return std::string (name) + " files are read but not written (a lossy encoder would move the peaks "
                   "the limiter set; write " + outputExtensions() + " and encode that)";
    return "unknown output format '" + extension.toStdString() + "' (use " + outputExtensions() + ")";
}

bool isAudioFileExtension (const juce::String& extension)
{
    const auto ext = bareExtension (extension);
    for (const auto& [e, name] : readOnlyFormats)
        if (ext == e)
            return true;
    return formatForExtension (ext) != nullptr;
}

std::string outputExtensions()
{
    return ".wav, .w64, .rf64, .aif/.aiff/.aifc, .caf or .flac";
}

int chooseBitDepth (const OutputFormat& format, int requestedBits, int inputBits, std::string& error)
{
    const auto storable = [&format] (int bits) { return bits == 16 || bits == 24 || (bits == 32 && format.storesFloat); };
    if (requestedBits != 0)
    {
        if (storable (requestedBits))
            return requestedBits;
        error = std::string ("--bits: ") + format.name + " files take 16, 24" + (format.storesFloat ? " or 32 (float)" : "")
              + " bits, not " + std::to_string (requestedBits);
        return 0;
    }
    return storable (inputBits) ? inputBits : 24;
}

PendingOutputFile::PendingOutputFile (const juce::File& t) : target (t) {}

bool PendingOutputFile::create (std::string& error)
{
    // Hidden, beside the target, so the final rename stays on one file
    // system and is atomic.
    // The name is ".NAME.<16 hex digits>.part", with NAME cut short (at a
    // character's boundary) where the whole would be longer than the folder
    // takes, so that any name the folder takes can be written.
    const auto folder = target.getParentDirectory().getFullPathName();
    const long nameMax = ::pathconf (folder.toRawUTF8(), _PC_NAME_MAX);
    const std::size_t room = (std::size_t) (nameMax > 0 ? nameMax : 255) - temporaryNameOverhead;
    std::string name = target.getFileName().toStdString();
    if (name.size() > room)
    {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char> (name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize (std::max<std::size_t> (cut, 1));
    }
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        char suffix[17];
        std::snprintf (suffix, sizeof (suffix), "%016llx", (unsigned long long) uniqueSuffix());
        temporary = target.getSiblingFile (juce::String::fromUTF8 (("." + name + "." + suffix + ".part").c_str()));
        const auto path = temporary.getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            error = systemError (target, "cannot be written", errno);
            temporary = juce::File();
            return false;
        }
        // Between the creation and the lock another run's clean-up may take
        // the file for stale and remove it; it then no longer has our inode
        // under its name, and we start again under another.
        // A file system without locks (some network ones) still gets its
        // output; only the clean-up of a killed run's leftovers is lost there.
        const bool locked = lockedExclusively (fd, true) || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
        struct stat mine {}, named {};
        if (locked && ::fstat (fd, &mine) == 0 && ::stat (path.toRawUTF8(), &named) == 0 && sameInode (mine, named))
        {
            descriptor = fd;
            return true;
        }
        ::close (fd);
    }
    temporary = juce::File();
    error = target.getFullPathName().toStdString() + ": cannot be written (no temporary name could be taken beside it)";
    return false;
}

PendingOutputFile::~PendingOutputFile()
{
    if (! committed && temporary != juce::File())
        ::unlink (temporary.getFullPathName().toRawUTF8());
    if (descriptor >= 0)
        ::close (descriptor);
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

std::vector<std::string> removeStaleTemporaries (const juce::File& folder, std::vector<std::string>& failures)
{
    std::vector<std::string> removed;
    const auto folderPath = folder.getFullPathName().toStdString();
    DIR* dir = ::opendir (folderPath.c_str());
    if (dir == nullptr)
        return removed;
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir (dir))
        if (isTemporaryName (entry->d_name))
            candidates.emplace_back (entry->d_name);
    ::closedir (dir);

    for (const auto& name : candidates)
    {
        const auto path = folderPath + "/" + name;
        const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {}, named {};
        // A live run holds its temporary locked; only an unheld one, still
        // the same file under that name, is stale.
        if (::fstat (fd, &held) == 0 && S_ISREG (held.st_mode) && lockedExclusively (fd, false)
            && ::lstat (path.c_str(), &named) == 0 && sameInode (held, named))
        {
            if (::unlink (path.c_str()) == 0)
                removed.push_back (path);
            else
                failures.push_back (path + ": left by an earlier run that was stopped, and cannot be removed ("
                                    + std::strerror (errno) + ")");
        }
        ::close (fd);
    }
    return removed;
}

struct AudioFileWriter::SndfileHandle
{
    SNDFILE* file = nullptr;
};

AudioFileWriter::~AudioFileWriter()
{
    if (handle != nullptr && handle->file != nullptr)
        sf_close (handle->file);
}

namespace
{
// A header that counts its bytes in 32 bits, with room for itself and the
// metadata chunks around the audio.
bool fitsIn32BitSizes (juce::int64 frames, int channels, int bits, std::size_t metadataBytes)
{
    const auto audioBytes = (unsigned long long) std::max<juce::int64> (frames, 0) * (unsigned long long) channels
                          * (unsigned long long) (bits / 8);
    return audioBytes + metadataBytes <= 0xFFFFFFFFull - (1ull << 20);
}

std::string gigabytes (unsigned long long bytes)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.1f GiB", (double) bytes / (double) (1ull << 30));
    return text;
}
}

std::string checkOutputSize (const OutputFormat& format, juce::int64 frames, int channels, int bits, std::size_t metadataBytes)
{
    if (format.container != SF_FORMAT_AIFF || fitsIn32BitSizes (frames, channels, bits, metadataBytes))
        return {};
    const auto bytes = (unsigned long long) frames * (unsigned long long) channels * (unsigned long long) (bits / 8);
    return std::string (format.name) + " counts its size in 32 bits and holds at most 4 GiB; this output needs "
         + gigabytes (bytes) + " (write RF64, W64 or CAF: .rf64, .w64, .caf or --format)";
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::create (const OutputFormat& format, const PendingOutputFile& file,
                                                          double sampleRate, int channels, int wordBits,
                                                          juce::int64 expectedFrames, const AudioMetadata& metadata,
                                                          std::string& error)
{
    const auto targetName = file.getTarget().getFullPathName().toStdString();
    if (const auto tooLarge = checkOutputSize (format, expectedFrames, channels, wordBits, metadata.bytes()); ! tooLarge.empty())
    {
        error = targetName + ": " + tooLarge;
        return nullptr;
    }
    SF_INFO info {};
    info.samplerate = (int) std::lround (sampleRate);
    info.channels = channels;
    info.format = format.container | (wordBits == 16 ? SF_FORMAT_PCM_16 : wordBits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT);
    // A WAV header counts its bytes in 32 bits: audio that would outgrow
    // it goes into RF64, its 64-bit form.
    if (format.container == SF_FORMAT_WAV && ! fitsIn32BitSizes (expectedFrames, channels, wordBits, metadata.bytes()))
        info.format = (info.format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64;
    if (! sf_format_check (&info))
    {
        error = targetName + ": " + format.name + " cannot store " + std::to_string (channels) + " channels of "
              + std::to_string (wordBits) + " bits at " + std::to_string (info.samplerate) + " Hz";
        return nullptr;
    }
    // The pending file keeps its descriptor (and its lock) until the rename.
    SNDFILE* sf = sf_open_fd (file.getDescriptor(), SFM_WRITE, &info, SF_FALSE);
    if (sf == nullptr)
    {
        error = targetName + ": cannot be written (" + sf_strerror (nullptr) + ")";
        return nullptr;
    }

    std::unique_ptr<AudioFileWriter> writer (new AudioFileWriter());
    writer->handle = std::make_unique<SndfileHandle>();
    writer->handle->file = sf;
    writer->bits = wordBits;
    writer->numChannels = channels;
    writer->written = file.getTemporaryFile();
    writer->targetName = targetName;

    if (format.container == SF_FORMAT_FLAC)
    {
        // FLAC's middle compression level (5 of 8): most of the size saving for little time.
        double level = 5.0 / 8.0;
        sf_command (sf, SFC_SET_COMPRESSION_LEVEL, &level, (int) sizeof (level));
    }
    // libsndfile gives float files a PEAK chunk stamped with the time of
    // writing, so that two renders of one input would differ. Its peaks are
    // a cache that a reader can do without (and that the report gives), and
    // a fixed stamp would defeat what the stamp is for (telling a stale
    // cache from a fresh one), so the chunk is left out. Only the formats
    // that have one by default are told: in the others the same command
    // would add one.
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (wordBits == 32 && (container == SF_FORMAT_WAV || container == SF_FORMAT_AIFF || container == SF_FORMAT_CAF))
        sf_command (sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    // A line for the broadcast chunk's coding history, in the form
    // broadcasters use: this rendering as one more step.
    const auto codingHistory = "A=PCM,F=" + std::to_string (info.samplerate) + ",W=" + std::to_string (wordBits)
                             + ",M=" + (channels == 1 ? "mono" : "stereo") + ",T=veltrane-render " + JucePlugin_VersionString + "\r\n";
    writer->notCopied = writeMetadata (sf, container, metadata, codingHistory);
    return writer;
}

bool AudioFileWriter::write (juce::AudioBuffer<float>& block)
{
    const int n = block.getNumSamples();
    if (n <= 0)
        return true;
    SNDFILE* sf = handle->file;

    if (bits == 32)
    {
        interleaved.resize ((size_t) n * (size_t) numChannels);
        for (int c = 0; c < numChannels; ++c)
        {
            const float* x = block.getReadPointer (c);
            for (int i = 0; i < n; ++i)
                interleaved[(size_t) (i * numChannels + c)] = x[i];
        }
        const bool whole = sf_writef_float (sf, interleaved.data(), n) == n;
        framesWritten += n;
        return whole;
    }

    // The block is given the values the file holds.
    words.resize ((size_t) n * (size_t) numChannels);
    for (int c = 0; c < numChannels; ++c)
        clipped += fileWords::convert (block.getWritePointer (c), n, words.data() + c, numChannels, bits);
    const bool whole = sf_writef_int (sf, words.data(), n) == n;
    framesWritten += n;
    return whole;
}

bool AudioFileWriter::close (std::string& error)
{
    error = targetName + ": cannot be written (is the disk full?)";
    if (handle == nullptr || handle->file == nullptr)
        return false;
    const int result = sf_close (handle->file);
    handle->file = nullptr;
    if (result != 0)
        return false;

    // What a reader will find: a header whose sizes wrapped, or a short
    // write the library did not notice, shows here as a wrong length.
    SF_INFO info {};
    SNDFILE* check = sf_open (written.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (check == nullptr)
    {
        error = targetName + ": the file written cannot be read back (" + sf_strerror (nullptr) + ")";
        return false;
    }
    sf_close (check);
    if ((juce::int64) info.frames != framesWritten)
    {
        error = targetName + ": the file written reads back as " + std::to_string ((long long) info.frames) + " of the "
              + std::to_string ((long long) framesWritten) + " frames written; nothing was written";
        return false;
    }
    error.clear();
    return true;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sameInode (sa, sb);
    return a.getLinkedTarget() == b.getLinkedTarget();
}
