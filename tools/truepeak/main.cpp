// veltrane-truepeak material DIR RATE   writes the full-band material as
//                                       stereo 32-bit float WAV files
// veltrane-truepeak measure FILE...     prints each file's true peak by the
//                                       ideal reconstruction and by BS.1770
#include "tests/support/IdealTruePeak.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
std::string fileNameFor (const char* name)
{
    std::string s;
    for (const char* c = name; *c != 0; ++c)
        s += (std::isalnum ((unsigned char) *c) != 0) ? *c : '-';
    return s;
}

int writeMaterial (const std::string& dir, double rate)
{
    // A second of each, peaking at full scale; the right channel is the left
    // backwards at 0.7, as in the tests. Both fade in and out over 2 ms: a
    // file that starts or ends at full level has an edge at its boundary,
    // where the reconstruction rings over and no limiter inside the file can
    // act. The cuts, clips and edges inside the file stay as they are.
    for (const auto& s : reference::fullBandSignals (rate, (int) rate))
    {
        const std::string path = dir + "/" + fileNameFor (s.name) + "-" + std::to_string ((int) rate) + ".wav";
        SF_INFO info {};
        info.samplerate = (int) rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
        if (f == nullptr)
        {
            std::fprintf (stderr, "veltrane-truepeak: cannot write %s\n", path.c_str());
            return 1;
        }
        const size_t n = s.samples.size();
        const double fade = 0.002 * rate;
        std::vector<float> interleaved (2 * n);
        for (size_t i = 0; i < n; ++i)
        {
            const auto f = (float) std::min ({ 1.0, (double) i / fade, (double) (n - 1 - i) / fade });
            interleaved[2 * i] = f * s.samples[i];
            interleaved[2 * i + 1] = f * 0.7f * s.samples[n - 1 - i];
        }
        const bool ok = sf_writef_float (f, interleaved.data(), (sf_count_t) n) == (sf_count_t) n;
        sf_close (f);
        if (! ok)
        {
            std::fprintf (stderr, "veltrane-truepeak: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf ("%s\n", path.c_str());
    }
    return 0;
}

int measure (const char* path)
{
    SF_INFO info {};
    SNDFILE* f = sf_open (path, SFM_READ, &info);
    if (f == nullptr || info.channels < 1 || info.channels > 2)
    {
        if (f != nullptr)
            sf_close (f);
        std::fprintf (stderr, "veltrane-truepeak: cannot read %s as mono or stereo audio\n", path);
        return 1;
    }
    std::vector<float> interleaved ((size_t) (info.frames * info.channels));
    const sf_count_t got = sf_readf_float (f, interleaved.data(), info.frames);
    sf_close (f);
    std::vector<std::vector<float>> channels ((size_t) info.channels, std::vector<float> ((size_t) got));
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c)
            channels[(size_t) c][(size_t) i] = interleaved[(size_t) (i * info.channels + c)];

    double ideal = 0.0;
    std::vector<const float*> pointers;
    for (const auto& c : channels)
    {
        ideal = std::max (ideal, reference::idealTruePeak (c));
        pointers.push_back (c.data());
    }
    const double bs1770 = reference::bs1770TruePeak (pointers, (long) got, info.samplerate);
    std::printf ("%-60s BS.1770 %+7.3f dBTP   ideal %+7.3f dBTP\n", path, 20.0 * std::log10 (bs1770),
                 20.0 * std::log10 (ideal));
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "material" && argc == 4)
    {
        const double rate = std::atof (argv[3]);
        if (! (rate >= 8000.0 && rate <= 768000.0))
        {
            std::fprintf (stderr, "veltrane-truepeak: the rate must be 8000 to 768000 Hz\n");
            return 1;
        }
        return writeMaterial (argv[2], rate);
    }
    if (command == "measure" && argc > 2)
    {
        int status = 0;
        for (int i = 2; i < argc; ++i)
            status |= measure (argv[i]);
        return status;
    }
    std::fprintf (stderr, "usage: veltrane-truepeak material DIR RATE | measure FILE...\n");
    return 2;
}
