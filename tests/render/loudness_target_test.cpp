// veltrane-render mastering to a loudness target: the output lands on the
// loudness with its peaks under the ceiling (checked by an ideal band-limited
// reconstruction and by libebur128's BS.1770 meter here), targets out of reach fail cleanly, albums keep their
// tracks' balance, and files worked on at once come out as one at a time.
#include "CommandLine.h"
#include "Loudness.h"
#include "LoudnessTarget.h"
#include "RenderJob.h"
#include "RenderTestSupport.h"
#include "tests/support/IdealTruePeak.h"
#include "tests/support/TruePeakReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace renderTest;

namespace
{
// The largest magnitude of the ideal band-limited reconstruction over the
// channels: slow, plain, and sharing nothing with the renderer's meters.
double idealTruePeakDb (const juce::AudioBuffer<float>& audio)
{
    double peak = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        peak = std::max (peak, reference::idealTruePeak (audio.getReadPointer (c), audio.getNumSamples()));
    return reference::toDb (peak);
}

// What loudness tools and delivery checks read: libebur128's BS.1770 meter.
double bs1770TruePeakDb (const juce::AudioBuffer<float>& audio, double rate)
{
    std::vector<const float*> channels;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        channels.push_back (audio.getReadPointer (c));
    return reference::toDb (reference::bs1770TruePeak (channels, audio.getNumSamples(), rate));
}

// Both yardsticks against a ceiling: the BS.1770 meter within it, the ideal
// reconstruction within 0.05 dB of it (the renderer aims 0.05 dB under).
void expectUnderCeiling (const juce::AudioBuffer<float>& audio, double rate, double ceilingDb)
{
    EXPECT_LE (bs1770TruePeakDb (audio, rate), ceilingDb);
    EXPECT_LE (idealTruePeakDb (audio), ceilingDb + 0.05);
}

// The tests' full-band clipped mix, a second and a half, the right channel
// the left backwards.
juce::AudioBuffer<float> fullBandClippedMix (double rate)
{
    const auto mix = reference::fullBandSignals (rate, (int) (1.5 * rate))[0].samples;
    const int n = (int) mix.size();
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        b.setSample (0, i, mix[(size_t) i]);
        b.setSample (1, i, mix[(size_t) (n - 1 - i)]);
    }
    return b;
}

double integratedLufs (const juce::AudioBuffer<float>& audio, double rate)
{
    LoudnessMeter meter (audio.getNumChannels(), rate);
    meter.add (audio, 0, audio.getNumSamples());
    return meter.result().integratedLufs;
}

struct Noise
{
    unsigned seed = 12345;
    float operator()()
    {
        seed = seed * 1664525u + 1013904223u;
        return (float) ((double) (seed >> 8) / 8388608.0 - 1.0);
    }
};

// Programme-like material, a second and a half, at a given rate; driven
// into clipping unless drive is given.
juce::AudioBuffer<float> dense (int channels, double rate, double drive = 2.5)
{
    const int n = (int) (1.5 * rate);
    juce::AudioBuffer<float> b (channels, n);
    Noise noise;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double v = 0.5 * std::sin (2 * M_PI * 55.0 * t) + 0.3 * std::sin (2 * M_PI * 220.0 * t + 0.3)
                       + 0.2 * std::sin (2 * M_PI * 1760.0 * t) + 0.1 * std::sin (2 * M_PI * 7040.0 * t) + 0.2 * noise();
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, (float) std::clamp (drive * v * (c == 0 ? 1.0 : 0.9), -1.0, 1.0));
    }
    return b;
}

// Quiet sustained sound with loud bright hits: a wide crest factor.
juce::AudioBuffer<float> dynamic (int channels, double rate)
{
    const int n = (int) (1.5 * rate);
    juce::AudioBuffer<float> b (channels, n);
    Noise noise;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double hitAge = std::fmod (t, 0.375);
        const double hit = std::exp (-hitAge * 12.0) * (0.6 * std::sin (2 * M_PI * 80.0 * hitAge) + 0.3 * noise());
        const double bed = 0.08 * std::sin (2 * M_PI * 330.0 * t) + 0.02 * noise();
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, (float) (hit + bed));
    }
    return b;
}

// Scaled so that its integrated loudness is lufs.
juce::AudioBuffer<float> atLoudness (juce::AudioBuffer<float> b, double rate, double lufs)
{
    b.applyGain ((float) std::pow (10.0, (lufs - integratedLufs (b, rate)) / 20.0));
    return b;
}

double jsonNumber (const juce::var& object, const char* key)
{
    return object.getProperty (juce::Identifier (key), juce::var()).toString().getDoubleValue();
}
}

TEST (LoudnessTarget, EveryMaterialLandsOnTheTargetWithItsTruePeakUnderTheCeiling)
{
    struct Material
    {
        const char* name;
        double rate;
        std::function<juce::AudioBuffer<float> (double)> make;
    };
    const Material materials[] {
        { "loud and dense", 44100.0, [] (double r) { return dense (2, r); } },
        { "dynamic", 44100.0, [] (double r) { return dynamic (2, r); } },
        // -40 LUFS with peaks around -25 dBTP: brought up and limited.
        { "quiet", 44100.0, [] (double r) { return atLoudness (dynamic (2, r), r, -40.0); } },
        // -4 LUFS with peaks far over full scale, in float: brought down.
        { "far too loud", 44100.0, [] (double r) { return atLoudness (dense (2, r), r, -4.0); } },
        { "mono", 44100.0, [] (double r) { return dynamic (1, r); } },
        { "48 kHz", 48000.0, [] (double r) { return dense (2, r); } },
        { "96 kHz", 96000.0, [] (double r) { return dynamic (2, r); } },
        // Clipped digitally: aliases right up to half the rate.
        { "full-band clipped mix, 96 kHz", 96000.0, [] (double r) { return fullBandClippedMix (r); } },
    };
    struct Target
    {
        std::vector<std::string> args;
        double lufs, ceilingDb;
    };
    const Target targets[] {
        { { "--target", "streaming" }, -14.0, -1.0 },
        { { "--target", "broadcast" }, -23.0, -1.0 },
        { { "--target-lufs", "-11", "--ceiling", "-0.5" }, -11.0, -0.5 },
    };

    TempFolder tmp;
    for (const auto& m : materials)
    {
        const auto audio = m.make (m.rate);
        writeAudio (tmp["in.wav"], audio, m.rate, 32);
        for (const auto& t : targets)
        {
            SCOPED_TRACE (std::string (m.name) + " to " + std::to_string (t.lufs));
            std::vector<std::string> args { tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--force", "--bits", "24", "--json" };
            args.insert (args.end(), t.args.begin(), t.args.end());
            const auto result = runCli (args);
            ASSERT_EQ (result.exitCode, 0) << result.err;
            EXPECT_TRUE (result.err.empty()) << result.err;

            double rate = 0.0;
            const auto written = readAudio (tmp["out.wav"], &rate);
            ASSERT_EQ (written.getNumSamples(), audio.getNumSamples());
            EXPECT_NEAR (integratedLufs (written, rate), t.lufs, 0.1);
            expectUnderCeiling (written, rate, t.ceilingDb);

            const auto json = juce::JSON::parse (juce::String (result.out))[0];
            EXPECT_EQ (json["target_reached"].toString(), "true");
            EXPECT_NEAR (jsonNumber (json, "output_i"), t.lufs, 0.1);
            EXPECT_NEAR (jsonNumber (json, "target_i"), t.lufs, 1e-9);
            EXPECT_GE (jsonNumber (json, "passes"), 1);
            // The threshold's reduction is what the report says it costs.
            EXPECT_LE (-jsonNumber (json, "threshold"), 20.0);
        }
    }
}

// The file is written from the trial the search accepted, and the report
// takes the input's figures from the search's own measurement: both must be
// what a plain render with the settings found gives, to the bit.
TEST (LoudnessTarget, TheFileWrittenIsWhatTheSettingsFoundRenderTo)
{
    const auto audio = dense (2, 44100.0);
    auto input = makeMemoryInput (audio, 44100.0, "dense");
    TargetSearch search;
    search.target.lufs = -9.0;
    const auto found = searchLoudnessTarget ({ { input.get(), {} } }, search);
    ASSERT_TRUE (found.ok && found.reached) << found.error;
    ASSERT_NE (found.output, nullptr);
    ASSERT_EQ (found.inputStats.size(), 1u);

    TempFolder tmp;
    RenderRequest request;
    request.settings = found.settingsFor ({});
    request.inputGainDb = found.inputGainDb;
    request.bits = 24;
    request.output = tmp["fresh.wav"];
    const auto fresh = renderFile (*input, request);
    request.output = tmp["reused.wav"];
    request.inputStats = found.inputStats[0];
    request.processed = &(*found.output)[0];
    const auto reused = renderFile (*input, request);
    ASSERT_TRUE (fresh.ok && reused.ok) << fresh.error << reused.error;

    EXPECT_TRUE (tmp["fresh.wav"].hasIdenticalContentTo (tmp["reused.wav"]));
    EXPECT_EQ (fresh.report.input.integratedLufs, reused.report.input.integratedLufs);
    EXPECT_EQ (fresh.report.input.loudnessRangeLu, reused.report.input.loudnessRangeLu);
    EXPECT_EQ (fresh.report.input.truePeakDbtp, reused.report.input.truePeakDbtp);
    EXPECT_EQ (fresh.report.input.samplePeakDbfs, reused.report.input.samplePeakDbfs);
    EXPECT_EQ (fresh.report.maxGainReductionDb, reused.report.maxGainReductionDb);
}

// The plot draws the target over the output (in its own green); a plain
// render's plot has none.
TEST (LoudnessTarget, ThePlotShowsTheTarget)
{
    TempFolder tmp;
    writeAudio (tmp["in.wav"], dense (2, 44100.0), 44100.0, 24);
    auto greenPixels = [] (const juce::File& png)
    {
        const auto image = juce::ImageFileFormat::loadFrom (png);
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += image.getPixelAt (x, y).getARGB() == 0xff7fd47fu ? 1 : 0;
        return count;
    };
    const auto target = runCli ({ tmp.path ("in.wav"), "-o", tmp.path ("target.wav"), "--target-lufs", "-12", "--plot",
                                  tmp.path ("target.png"), "--quiet" });
    ASSERT_EQ (target.exitCode, 0) << target.err;
    const auto plain = runCli ({ tmp.path ("in.wav"), "-o", tmp.path ("plain.wav"), "--plot", tmp.path ("plain.png"), "--quiet" });
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    EXPECT_GT (greenPixels (tmp["target.png"]), 100);
    EXPECT_EQ (greenPixels (tmp["plain.png"]), 0);
}

TEST (LoudnessTarget, TargetsOutOfReachFailInOneLineAndWriteNothing)
{
    // A single full-scale click over a bed 60 dB down: bringing the bed to
    // -14 LUFS would take some 40 dB off the click.
    juce::AudioBuffer<float> click = sine (2, 44100, 44100.0, 330.0, 0.001f);
    click.setSample (0, 20000, 1.0f);
    click.setSample (1, 20000, 1.0f);
    juce::AudioBuffer<float> silence (2, 44100);
    silence.clear();

    struct Case
    {
        const char* what;
        const juce::AudioBuffer<float>* audio;
        std::vector<std::string> extra;
        const char* message;
    };
    const Case cases[] {
        { "click", &click, {}, "needs more than 20 dB of gain reduction" },
        { "silence", &silence, {}, "is silent" },
        { "click in an album", &click, { "--album" }, "needs more than 20 dB of gain reduction" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder tmp;
        writeAudio (tmp["in.wav"], *c.audio, 44100.0, 24);
        std::vector<std::string> args { tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--target-lufs", "-14" };
        args.insert (args.end(), c.extra.begin(), c.extra.end());
        const auto result = runCli (args);
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_NE (result.err.find (c.message), std::string::npos) << result.err;
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ (tmp.names(), juce::StringArray ("in.wav")) << tmp.names().joinIntoString (", ");
    }

    // With --best-effort the closest result is written and said to miss.
    TempFolder tmp;
    writeAudio (tmp["in.wav"], click, 44100.0, 24);
    const auto result = runCli ({ tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--target-lufs", "-14", "--best-effort", "--json" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NE (result.err.find ("warning: "), std::string::npos);
    EXPECT_NE (result.err.find ("target missed"), std::string::npos) << result.err;
    const auto json = juce::JSON::parse (juce::String (result.out))[0];
    EXPECT_EQ (json["target_reached"].toString(), "false");
    EXPECT_NEAR (jsonNumber (json, "threshold"), -20.0, 1e-6);
    EXPECT_LT (jsonNumber (json, "output_i"), -20.0);
    double rate = 0.0;
    const auto written = readAudio (tmp["out.wav"], &rate);
    expectUnderCeiling (written, rate, -1.0);
}

TEST (LoudnessTarget, AlbumMeetsTheTargetAsOneProgrammeAndKeepsTheTracksBalance)
{
    TempFolder tmp;
    // Songs of one kind mixed at different levels, about a dB of limiting on
    // the loudest peaks. (Deeper limiting takes loudness from the loudest
    // track and so moves the balance by what it takes.)
    writeAudio (tmp["1.wav"], atLoudness (dense (2, 44100.0, 1.0), 44100.0, -20.0), 44100.0, 32);
    writeAudio (tmp["2.wav"], atLoudness (dense (2, 44100.0, 1.0), 44100.0, -26.0), 44100.0, 32);
    writeAudio (tmp["3.wav"], atLoudness (dense (2, 44100.0, 1.2), 44100.0, -23.0), 44100.0, 32);

    const auto result = runCli ({ tmp.path ("1.wav"), tmp.path ("2.wav"), tmp.path ("3.wav"), "-o", tmp.path ("out"),
                                  "--album", "--target-lufs", "-9.5", "--json", "--jobs", "2" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto json = juce::JSON::parse (juce::String (result.out));
    ASSERT_EQ (json.size(), 3);

    std::vector<const LoudnessMeter*> meters;
    std::vector<std::unique_ptr<LoudnessMeter>> owned;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        const auto& track = json[i];
        // One input gain and one threshold for every track.
        EXPECT_EQ (track["input_gain"].toString(), json[0]["input_gain"].toString());
        EXPECT_EQ (track["threshold"].toString(), json[0]["threshold"].toString());
        EXPECT_NEAR (jsonNumber (track, "album_output_i"), -9.5, 0.1);
        // Each track moved by the same amount as the first: balance kept.
        const double moved = jsonNumber (track, "output_i") - jsonNumber (track, "input_i");
        const double firstMoved = jsonNumber (json[0], "output_i") - jsonNumber (json[0], "input_i");
        EXPECT_NEAR (moved, firstMoved, 0.1);

        double rate = 0.0;
        const auto written = readAudio (tmp[(std::string ("out/") + std::to_string (i + 1) + ".wav").c_str()], &rate);
        expectUnderCeiling (written, rate, -1.0);
        owned.push_back (std::make_unique<LoudnessMeter> (written.getNumChannels(), rate));
        owned.back()->add (written, 0, written.getNumSamples());
        meters.push_back (owned.back().get());
    }
    // The loudest peaks were limited: the balance held through limiting.
    EXPECT_GT (std::max ({ jsonNumber (json[0], "max_gain_reduction"), jsonNumber (json[1], "max_gain_reduction"),
                           jsonNumber (json[2], "max_gain_reduction") }), 0.5);
    EXPECT_NEAR (LoudnessMeter::programmeLoudness (meters), -9.5, 0.1);
}

TEST (LoudnessTarget, FilesWorkedOnAtOnceComeOutAsOneAtATime)
{
    TempFolder tmp;
    const char* names[] { "a.wav", "b.wav", "c.wav", "d.wav" };
    for (int i = 0; i < 4; ++i)
        writeAudio (tmp[names[i]], atLoudness (i % 2 ? dense (2, 44100.0) : dynamic (1, 44100.0), 44100.0, -30.0 + 5 * i), 44100.0, 24);

    std::string reports[2];
    for (int run = 0; run < 2; ++run)
    {
        std::vector<std::string> args;
        for (const char* n : names)
            args.push_back (tmp.path (n));
        args.insert (args.end(), { "-o", tmp.path (run == 0 ? "serial" : "parallel"), "--target", "streaming",
                                   "--jobs", run == 0 ? "1" : "4" });
        const auto result = runCli (args);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        reports[run] = juce::String (result.out).replace ("/parallel/", "/serial/").toStdString();
    }
    EXPECT_EQ (reports[0], reports[1]);   // the same figures, in the order of the inputs
    for (const char* n : names)
    {
        juce::MemoryBlock serial, parallel;
        tmp[(std::string ("serial/") + n).c_str()].loadFileAsData (serial);
        tmp[(std::string ("parallel/") + n).c_str()].loadFileAsData (parallel);
        EXPECT_TRUE (serial == parallel) << n;
    }
}

TEST (LoudnessTarget, InputGainComesBeforeTheLimiter)
{
    // A sine at -12 dBFS given +12 dB meets a -3 dB threshold: limited to
    // it and brought up to the ceiling; the report names the gain.
    TempFolder tmp;
    writeAudio (tmp["in.wav"], sine (1, 44100, 44100.0, 100.0, 0.25f), 44100.0, 32);
    const auto result = runCli ({ tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--input-gain", "12", "--threshold", "-3",
                                  "--ceiling", "-1", "--json" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto json = juce::JSON::parse (juce::String (result.out))[0];
    EXPECT_NEAR (jsonNumber (json, "input_gain"), 12.0, 0.01);
    EXPECT_NEAR (jsonNumber (json, "output_sample_peak"), -1.0, 0.05);
    // (A little more between the peaks, where the pre-stage still acts.)
    EXPECT_GT (jsonNumber (json, "max_gain_reduction"), 2.85);
    EXPECT_LT (jsonNumber (json, "max_gain_reduction"), 3.6);
}

TEST (LoudnessTarget, OptionsThatTheSearchWouldOverrideAreRefused)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* message;   // empty: accepted
        double lufs = 0.0, ceilingDb = 0.0;
    };
    const Case cases[] {
        { { "--target", "broadcast" }, "", -23.0, -1.0 },
        { { "--target", "broadcast-us" }, "", -24.0, -2.0 },
        { { "--target", "podcast", "--target-lufs", "-18", "--ceiling", "-2" }, "", -18.0, -2.0 },
        { { "--target-lufs", "-14" }, "", -14.0, -1.0 },
        { { "--target", "loud" }, "--target: 'loud' is not one of streaming" },
        { { "--target-lufs", "3" }, "--target-lufs: 3 LUFS is outside" },
        { { "--target-lufs", "-14", "--threshold", "-6" }, "--threshold: the loudness target chooses" },
        { { "--target-lufs", "-14", "--input-gain", "3" }, "--input-gain: the loudness target chooses" },
        { { "--target-lufs", "-14", "--auto-gain", "off" }, "--auto-gain off: the loudness target chooses" },
        { { "--album" }, "--album: needs a loudness target" },
        { { "--best-effort" }, "--best-effort: needs a loudness target" },
        { { "--input-gain", "90" }, "--input-gain: 90 dB is outside" },
        { { "--jobs", "0" }, "--jobs: 0 is outside" },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        SCOPED_TRACE (args[0] + " " + (args.size() > 1 ? args[1] : ""));
        args.insert (args.end(), { "in.wav", "-o", "out.wav" });
        const auto parsed = parseCommandLine (args);
        if (*c.message == '\0')
        {
            ASSERT_TRUE (parsed.run) << parsed.message;
            ASSERT_TRUE (parsed.options.target.has_value());
            EXPECT_EQ (parsed.options.target->lufs, c.lufs);
            EXPECT_EQ (parsed.options.target->ceilingDb, c.ceilingDb);
        }
        else
        {
            EXPECT_FALSE (parsed.run);
            EXPECT_EQ (parsed.exitCode, exitUsageError);
            EXPECT_EQ (parsed.message.rfind (c.message, 0), 0u) << parsed.message;
        }
    }
}
