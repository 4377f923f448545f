// veltrane-lv2host: loads LV2 plug-ins by URI (found through LV2_PATH),
// renders audio files through them and times their run() calls.
//
//   veltrane-lv2host info URI
//   veltrane-lv2host bench [-r RATE] [-b BLOCK] [-s SECONDS] [-n RUNS] URI [KEY=VALUE ...] [URI [KEY=VALUE ...] ...]
//   veltrane-lv2host render [-b BLOCK] [--compensate] IN OUT URI [KEY=VALUE ...]
//   veltrane-lv2host gen [-r RATE] [-s SECONDS] OUT
//
// KEY is a control input port's symbol or a writable patch parameter (its
// URI or the last part of it). bench times every plug-in given in one
// process, their passes taken in turns (A B A B ...) so that a change in
// the machine's speed falls on all alike, and prints per plug-in the best
// and the median pass in nanoseconds per stereo frame, then a RESULT line
// for scripts.

#include "BenchSignal.h"
#include "Lv2Instance.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace
{
// Kept apart from HostError so main can add the usage text and exit with 2 for a bad command line.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

const char* usageText =
    "usage: veltrane-lv2host info URI\n"
    "       veltrane-lv2host bench [-r RATE] [-b BLOCK] [-s SECONDS] [-n RUNS] URI [KEY=VALUE ...] [URI [KEY=VALUE ...] ...]\n"
    "       veltrane-lv2host render [-b BLOCK] [--compensate] IN OUT URI [KEY=VALUE ...]\n"
    "       veltrane-lv2host gen [-r RATE] [-s SECONDS] OUT\n"
    "Plug-ins are found through LV2_PATH. KEY: a control input port's symbol or a writable parameter.\n";

// One plug-in from the command line, with the settings that followed its URI.
struct Plugin
{
    std::string uri;
    std::vector<Setting> settings;
    // Rebuilds the command-line form for the report: a URI with gain set to 0.5 prints as the URI
    // then " gain=0.5", %g dropping trailing zeros.
    std::string describe() const
    {
        std::string s = uri;
        for (const auto& set : settings)
        {
            char value[32];
            std::snprintf (value, sizeof value, "%g", set.value);
            s += " " + set.key + "=" + value;
        }
        return s;
    }
};

// Accepts only a whole finite number: "1.5x" fails because strtod stops at the x, and "inf" or
// "nan" fail the isfinite test; what names the value in the message.
double number (const std::string& text, const std::string& what)
{
    char* end = nullptr;
    const double v = std::strtod (text.c_str(), &end);
    if (text.empty() || *end != '\0' || ! std::isfinite (v))
        throw UsageError (what + " must be a number, not \"" + text + "\"");
    return v;
}

// KEY=VALUE, where KEY has no ':' (a URI has one before any '=').
bool isSetting (const std::string& token)
{
    // A URI has a ':' before any '=', so it never counts as a setting; "gain=0.5" does, while "=3"
    // does not since its key would be empty.
    const auto eq = token.find ('=');
    return eq != std::string::npos && eq > 0 && token.find (':') > eq;
}

// Expects a token isSetting accepted: the key is everything before the first '=', and the rest
// must parse as a number.
Setting parseSetting (const std::string& token)
{
    const auto eq = token.find ('=');
    return { token.substr (0, eq), number (token.substr (eq + 1), token.substr (0, eq)) };
}

struct Options
{
    // Defaults: 44100 Hz, 10 seconds, blocks of 512, 15 timed passes.
    double rate = 44100.0, seconds = 10.0;
    long block = 512;
    int runs = 15;
    bool compensate = false;
    std::vector<std::string> positional;
};

Options parseOptions (int argc, char** argv)
{
    Options o;
    // Starts at 2, past the program and the command; options and positional words may be mixed in
    // any order.
    for (int i = 2; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Consumes the next argument, so the loop skips over it.
        auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
                throw UsageError (a + " needs a value");
            return argv[++i];
        };
        if (a == "-r" || a == "--rate")
            o.rate = number (value(), "the rate");
        else if (a == "-b" || a == "--block")
            o.block = std::lround (number (value(), "the block size"));
        else if (a == "-s" || a == "--seconds")
            o.seconds = number (value(), "the length");
        else if (a == "-n" || a == "--runs")
            o.runs = (int) std::lround (number (value(), "the number of runs"));
        else if (a == "--compensate")
            o.compensate = true;
        else if (a.size() > 1 && a[0] == '-' && ! std::isdigit ((unsigned char) a[1]))
            throw UsageError ("unknown option " + a);
        else
            o.positional.push_back (a);
    }
    // Ranges are checked whatever the command, so an option it ignores must still be valid; the
    // defaults always pass.
    if (o.rate < 8000.0 || o.rate > 768000.0)
        throw UsageError ("the rate must lie between 8000 and 768000 Hz");
    if (o.block < 1 || o.block > 65536)
        throw UsageError ("the block size must lie between 1 and 65536");
    if (o.seconds <= 0.0 || o.seconds > 3600.0)
        throw UsageError ("the length must lie between 0 and 3600 seconds");
    if (o.runs < 1 || o.runs > 1000)
        throw UsageError ("the number of runs must lie between 1 and 1000");
    return o;
}

// URI [KEY=VALUE ...] ..., from the given position on.
std::vector<Plugin> parsePlugins (const std::vector<std::string>& tokens, size_t from)
{
    std::vector<Plugin> plugins;
    // Each word that is not a setting starts a new plug-in, and settings attach to the latest one.
    for (size_t i = from; i < tokens.size(); ++i)
    {
        if (isSetting (tokens[i]))
        {
            if (plugins.empty())
                throw UsageError ("setting " + tokens[i] + " comes before any plug-in URI");
            plugins.back().settings.push_back (parseSetting (tokens[i]));
        }
        else
        {
            plugins.push_back ({ tokens[i], {} });
        }
    }
    if (plugins.empty())
        throw UsageError ("no plug-in URI given");
    return plugins;
}

double toDb (double linear)
{
    // Converts a peak to dBFS: 0.5 gives about -6.02, and silence gives minus infinity.
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -INFINITY;
}

double median (std::vector<double> v)
{
    // The vector was passed by value, so sorting leaves the caller's order alone; it needs at
    // least one element, and an even count averages the middle two.
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

int bench (const Options& o)
{
    const auto plugins = parsePlugins (o.positional, 0);
    std::vector<float> left, right;
    makeBenchSignal (left, right, o.rate, o.seconds);
    const auto block = (uint32_t) o.block;
    // Whole blocks only: a signal of 441000 samples makes 861 blocks of 512, dropping the last
    // 168; a signal shorter than one block is padded with zeros to one.
    const size_t blocks = std::max<size_t> (1, left.size() / block);
    left.resize (blocks * block);
    right.resize (blocks * block);

    // Every instance is created before any timing, all sharing one world and URID map.
    Lv2World world;
    std::vector<std::unique_ptr<Lv2Instance>> instances;
    for (const auto& p : plugins)
        instances.push_back (std::make_unique<Lv2Instance> (world, p.uri, o.rate, block, p.settings));

    std::vector<std::vector<double>> nsPerFrame (plugins.size());
    std::vector<double> outPeak (plugins.size(), 0.0);
    // Pass 0 warms up (and takes the settings); the passes after it count.
    for (int pass = 0; pass <= o.runs; ++pass)
        for (size_t k = 0; k < instances.size(); ++k)
        {
            auto& inst = *instances[k];
            int64_t total = 0;
            double peak = 0.0;
            for (size_t b = 0; b < blocks; ++b)
            {
                // Only the first two inputs are fed; a plug-in with one input gets the left
                // channel, and further inputs keep the zeros they were allocated with.
                std::memcpy (inst.input (0), left.data() + b * block, block * sizeof (float));
                if (inst.numInputs() > 1)
                    std::memcpy (inst.input (1), right.data() + b * block, block * sizeof (float));
                total += inst.run();
                // The peak covers the first two outputs only, over every block of the pass.
                for (int c = 0; c < std::min (2, inst.numOutputs()); ++c)
                {
                    const float* out = inst.output (c);
                    for (uint32_t i = 0; i < block; ++i)
                        peak = std::max (peak, (double) std::abs (out[i]));
                }
            }
            // The warm-up pass counts neither for timing nor for the peak.
            if (pass > 0)
            {
                // Nanoseconds per frame of this pass: total run time over the frames processed.
                nsPerFrame[k].push_back ((double) total / (double) (blocks * block));
                outPeak[k] = std::max (outPeak[k], peak);
            }
        }

    std::printf ("%zu s of the bench signal at %.0f Hz in blocks of %u, %d timed passes each after one warm-up, taken in turns:\n",
                 (size_t) std::lround (o.seconds), o.rate, block, o.runs);
    for (size_t k = 0; k < plugins.size(); ++k)
    {
        // Best is the fastest pass; the ratio printed compares this plug-in's median with the
        // first plug-in's.
        const double best = *std::min_element (nsPerFrame[k].begin(), nsPerFrame[k].end());
        const double med = median (nsPerFrame[k]);
        const double first = median (nsPerFrame[0]);
        // Real-time share: ns per frame times frames per second is ns per second, and dividing by
        // 1e9 and multiplying by 100 gives the 1e-7 factor; 100 ns per frame at 44100 Hz is 0.441
        // % of a core.
        std::printf ("  %s (%s): best %.2f, median %.2f ns per stereo frame (%.3f %% of a core in real time), "
                     "%.2f times the first; output peak %.2f dBFS, latency %.0f\n",
                     instances[k]->name().c_str(), plugins[k].describe().c_str(), best, med, med * o.rate * 1e-7,
                     med / first, toDb (outPeak[k]), instances[k]->latency());
    }
    for (size_t k = 0; k < plugins.size(); ++k)
    {
        std::string settings;
        for (const auto& s : plugins[k].settings)
            settings += (settings.empty() ? "" : ",") + s.key + "=" + std::to_string (s.value);
        std::printf ("RESULT index=%zu uri=%s settings=%s rate=%.0f block=%u best_ns=%.4f median_ns=%.4f out_peak_db=%.2f latency=%.0f\n",
                     k, plugins[k].uri.c_str(), settings.empty() ? "-" : settings.c_str(), o.rate, block,
                     *std::min_element (nsPerFrame[k].begin(), nsPerFrame[k].end()), median (nsPerFrame[k]),
                     toDb (outPeak[k]), instances[k]->latency());
    }
    return 0;
}

// A sound file opened with libsndfile, closed when done with.
struct SoundFile
{
    SNDFILE* file = nullptr;
    SF_INFO info {};
    // Code that closes the file early must set file to null, so the destructor does not close it a
    // second time.
    ~SoundFile()
    {
        if (file != nullptr)
            sf_close (file);
    }
};

// Writes through a temporary file beside the destination, renamed over it
// only once everything is written.
void writeFloatWav (const std::string& path, const std::vector<float>& interleaved, int channels, int rate)
{
    // The process id keeps concurrent runs writing the same path from sharing a temporary file.
    const std::string temporary = path + ".part" + std::to_string ((long) getpid());
    SoundFile out;
    out.info.channels = channels;
    out.info.samplerate = rate;
    out.info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    out.file = sf_open (temporary.c_str(), SFM_WRITE, &out.info);
    if (out.file == nullptr)
        throw HostError (path + ": cannot be written (" + sf_strerror (nullptr) + ")");
    // Frames are the interleaved samples divided by the channel count.
    const auto frames = (sf_count_t) (interleaved.size() / (size_t) channels);
    const bool ok = sf_writef_float (out.file, interleaved.data(), frames) == frames;
    // Closing is checked as well as writing; the field is then nulled so SoundFile does not close
    // it again.
    const bool closed = sf_close (out.file) == 0;
    out.file = nullptr;
    // The rename happens only after a good write and close; on any failure the partial file is
    // removed and the destination left as it was.
    if (! ok || ! closed || std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::remove (temporary.c_str());
        throw HostError (path + ": cannot be written (is the disk full?)");
    }
}

int render (const Options& o)
{
    if (o.positional.size() < 3)
        throw UsageError ("render needs IN OUT URI");
    const std::string inPath = o.positional[0], outPath = o.positional[1];
    // The plug-in part of the command line begins after IN and OUT.
    const auto plugins = parsePlugins (o.positional, 2);
    if (plugins.size() != 1)
        throw UsageError ("render takes one plug-in");

    SoundFile in;
    in.file = sf_open (inPath.c_str(), SFM_READ, &in.info);
    if (in.file == nullptr)
        throw HostError (inPath + ": " + sf_strerror (nullptr));
    const int channels = in.info.channels;
    if (channels < 1 || channels > 2)
        throw HostError (inPath + ": has " + std::to_string (channels) + " channels; only mono and stereo are supported");
    // A negative frame count from libsndfile is treated as an empty file.
    const auto frames = (size_t) std::max<sf_count_t> (0, in.info.frames);
    std::vector<float> interleaved (frames * (size_t) channels);
    if (sf_readf_float (in.file, interleaved.data(), (sf_count_t) frames) != (sf_count_t) frames)
        throw HostError (inPath + ": cannot be read to its end");

    const auto block = (uint32_t) o.block;
    Lv2World world;
    // The file's own sample rate is used, not the -r option.
    Lv2Instance inst (world, plugins[0].uri, in.info.samplerate, block, plugins[0].settings);
    const int outChannels = std::min (2, inst.numOutputs());
    std::vector<float> output;
    output.reserve (frames * (size_t) outChannels);
    double inPeak = 0.0, outPeak = 0.0;
    long latency = -1;   // known after the first block: plug-ins publish it while running
    size_t fed = 0, produced = 0;
    // Runs until frames plus latency output frames exist, so with compensation the delayed tail
    // comes out too: 1000 frames, a latency of 64 and blocks of 256 take 5 blocks, 1280 frames.
    while (latency < 0 || produced < frames + (size_t) latency)
    {
        for (uint32_t i = 0; i < block; ++i, ++fed)
            for (int c = 0; c < std::max (2, channels); ++c)
            {
                // Past the input's end zeros are fed, and a mono file's one channel goes to both
                // inputs through c % channels.
                const float x = fed < frames ? interleaved[fed * (size_t) channels + (size_t) (c % channels)] : 0.0f;
                // Inputs the plug-in lacks are skipped, so a plug-in with one input gets only the
                // left channel.
                if (c < inst.numInputs())
                    inst.input (c)[i] = x;
                inPeak = std::max (inPeak, (double) std::abs (x));
            }
        inst.run();
        if (latency < 0)
            latency = o.compensate ? std::max (0L, std::lround (inst.latency())) : 0;
        for (uint32_t i = 0; i < block; ++i, ++produced)
        {
            // Keeps output frames from latency up to latency + frames - 1, so the written file has
            // exactly as many frames as the input.
            if (produced < (size_t) latency || produced >= frames + (size_t) latency)
                continue;
            for (int c = 0; c < outChannels; ++c)
            {
                output.push_back (inst.output (c)[i]);
                outPeak = std::max (outPeak, (double) std::abs (inst.output (c)[i]));
            }
        }
    }
    writeFloatWav (outPath, output, outChannels, in.info.samplerate);
    // Read again after the last block, so it can differ from the value used for dropping.
    const double reported = inst.latency();
    if (reported < 0)
        std::printf ("latency: not reported");
    else
        std::printf ("latency: %.0f samples", reported);
    std::printf (", %ld dropped from the front\npeaks: in %.2f dBFS, out %.2f dBFS; %zu frames, %d -> %d channels, %d Hz\n",
                 latency, toDb (inPeak), toDb (outPeak), frames, channels, outChannels, in.info.samplerate);
    return 0;
}

int generate (const Options& o)
{
    if (o.positional.size() != 1)
        throw UsageError ("gen needs one output file");
    std::vector<float> left, right;
    makeBenchSignal (left, right, o.rate, o.seconds);
    // Interleaves the two channels, one left-right pair per frame, for the writer.
    std::vector<float> interleaved (2 * left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    // The rate is rounded to whole hertz for the file header.
    writeFloatWav (o.positional[0], interleaved, 2, (int) std::lround (o.rate));
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
#if defined(__SSE__)
    // Flush denormals to zero, as hosts do on their audio threads.
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
    try
    {
        if (argc < 2)
            throw UsageError ("no command given");
        const std::string mode = argv[1];
        // Options are parsed before the command is checked, so a bad option is reported even
        // alongside an unknown command.
        const Options o = parseOptions (argc, argv);
        if (mode == "info")
        {
            if (o.positional.size() != 1)
                throw UsageError ("info takes one URI");
            Lv2World world;
            describePlugin (world, o.positional[0]);
            return 0;
        }
        if (mode == "bench")
            return bench (o);
        if (mode == "render")
            return render (o);
        if (mode == "gen")
            return generate (o);
        throw UsageError ("unknown command " + mode);
    }
    catch (const UsageError& e)
    {
        // Usage errors print the usage text too and exit with 2.
        std::fprintf (stderr, "veltrane-lv2host: %s\n%s", e.what(), usageText);
        return 2;
    }
    catch (const std::exception& e)
    {
        // Any other failure, HostError included, prints one line and exits with 1.
        std::fprintf (stderr, "veltrane-lv2host: %s\n", e.what());
        return 1;
    }
}
