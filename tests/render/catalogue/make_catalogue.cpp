// Writes a small generated catalogue for the catalogue engines' tests:
// four albums and singles of synthesised music (no recordings), in WAV and
// FLAC, and a manifest naming them. The last album's tracks are long, so
// that a test can catch its unit while it renders.
//   make_catalogue FOLDER [LONG_SECONDS [SCALE]]   (SCALE multiplies every other length)
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
// Writes seconds of a synthetic stereo mix at 44.1 kHz in the given libsndfile format. The seed
// picks pitch, tempo, level and noise, so equal seeds give identical audio. Returns false when the
// file cannot be opened, written or closed.
bool writeTrack (const std::string& path, int format, double seconds, unsigned seed)
{
    const int rate = 44100;
    const auto frames = (sf_count_t) (seconds * rate);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // Seeds cycle these values through small sets. Seed 9 gives base 80 + 20 * 2 = 120 Hz, a beat
    // rate of 1.5 + 0.25 * 1 = 1.75 per second, and level 0.15 + 0.07 * 3 = 0.36.
    const double base = 80.0 + 20.0 * (seed % 7), beat = 1.5 + 0.25 * (seed % 4);
    const float level = 0.15f + 0.07f * (float) (seed % 6);
    std::vector<float> audio ((size_t) frames * 2);
    float low = 0.0f;
    for (sf_count_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        // Position inside the current beat, from 0 up to 1; the kick's decay and pitch drop
        // restart at every beat.
        const double phase = std::fmod (t * beat, 1.0);
        // The kick's pitch falls from three times base toward base as exp(-30 * phase) fades,
        // while its level falls with exp(-18 * phase).
        const double kick = std::exp (-phase * 18.0) * std::sin (2.0 * M_PI * (base * (1.0 + 2.0 * std::exp (-phase * 30.0))) * t);
        // A one-pole low-pass on white noise: each sample moves 5% of the way toward a new noise
        // value, which gives a slow rumble.
        low += 0.05f * (noise (random) - low);
        const double chord = 0.3 * std::sin (2.0 * M_PI * base * 2.5 * t) + 0.2 * std::sin (2.0 * M_PI * base * 3.75 * t + 1.0);
        // A swell with a 7-second period; adding the seed shifts its phase for each track.
        const double swell = 0.6 + 0.4 * std::sin (2.0 * M_PI * t / 7.0 + seed);
        for (int c = 0; c < 2; ++c)
            audio[(size_t) (2 * i + c)] = level * (float) (kick + swell * chord * (c == 0 ? 1.0 : 0.8) + 2.0 * low);
    }
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    const std::string title = "Track " + std::to_string (seed);
    sf_set_string (f, SF_STR_TITLE, title.c_str());
    // Samples past full scale are clipped, not wrapped, when floats are converted to integer
    // formats.
    sf_command (f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    bool ok = true;
    for (sf_count_t done = 0; done < frames && ok;)
    {
        // Written in chunks of at most 65536 frames; a short write ends the loop and is reported
        // with libsndfile's message.
        const sf_count_t n = std::min<sf_count_t> (65536, frames - done);
        ok = sf_writef_float (f, audio.data() + 2 * done, n) == n;
        done += n;
    }
    if (! ok)
        std::fprintf (stderr, "make_catalogue: %s: %s\n", path.c_str(), sf_strerror (f));
    // The file is closed even after a failed write; success needs both the writes and the close to
    // succeed.
    return sf_close (f) == 0 && ok;
}
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: make_catalogue FOLDER [LONG_SECONDS [SCALE]]\n");
        return 2;
    }
    const std::string root = argv[1];
    // Text that is not a number reads as 0, which gives tracks with no frames.
    const double longSeconds = argc > 2 ? std::atof (argv[2]) : 30.0;
    const double scale = argc > 3 ? std::atof (argv[3]) : 1.0;
    ::mkdir (root.c_str(), 0755);
    ::mkdir ((root + "/in").c_str(), 0755);
    // Each row holds the input relative to the folder, the output, and the album name in quotes
    // because one name contains a comma; singles leave the album field empty.
    std::string manifest = "input,output,album\n";
    unsigned seed = 1;
    const char* albums[] { "First Light", "Second, with a comma", "Third", "Long Nights" };
    for (int a = 0; a < 4; ++a)
    {
        const std::string folder = "in/album" + std::to_string (a + 1);
        ::mkdir ((root + "/" + folder).c_str(), 0755);
        // The fourth album has three tracks of longSeconds each. The others have five tracks of
        // scale * (2.0 + 0.5 * t) seconds: 2, 2.5, 3, 3.5 and 4 s at scale 1.
        const int tracks = a == 3 ? 3 : 5;
        // seed keeps counting through albums and singles, so the albums take seeds 1 to 18 and the
        // singles 19 to 28, and every track differs.
        for (int t = 0; t < tracks; ++t, ++seed)
        {
            // Even seeds become 16-bit FLAC and odd ones 24-bit WAV, so each album mixes both
            // formats.
            const bool flac = (seed % 2) == 0;
            // Same-named tracks in different albums: the outputs keep them apart.
            const std::string name = "track" + std::to_string (t + 1) + (flac ? ".flac" : ".wav");
            if (! writeTrack (root + "/" + folder + "/" + name, flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                              a == 3 ? longSeconds : scale * (2.0 + 0.5 * t), seed))
                return 1;
            manifest += folder + "/" + name + ",out/album" + std::to_string (a + 1) + "/" + name + ",\"" + albums[a] + "\"\n";
        }
    }
    for (int s = 0; s < 10; ++s, ++seed)
    {
        const std::string name = "in/single" + std::to_string (s + 1) + ".wav";
        // Singles are 16-bit WAV from 1.5 s up to 1.5 + 0.3 * 9 = 4.2 s at scale 1, and each is
        // listed with a FLAC output.
        if (! writeTrack (root + "/" + name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, scale * (1.5 + 0.3 * s), seed))
            return 1;
        manifest += name + ",out/single" + std::to_string (s + 1) + ".flac,\n";
    }
    FILE* m = std::fopen ((root + "/manifest.csv").c_str(), "w");
    if (m == nullptr)
        return 1;
    std::fputs (manifest.c_str(), m);
    // Exit code 0 only when the manifest is closed cleanly; 1 for any file that could not be
    // written; 2 when no folder is given.
    return std::fclose (m) == 0 ? 0 : 1;
}
