// What the renderer reports of its output: the true peak is libebur128's
// on the file as written, the full-band figure an ideal reconstruction's,
// neither depends on how the audio is cut into blocks, the warnings name
// the cause of an over, and a target counts both true peaks.
#include "CommandLine.h"
#include "DemoClip.h"
#include "Loudness.h"
#include "Plot.h"
#include "RenderJob.h"
#include "RenderTestSupport.h"
#include "processor/LimiterFilter.h"
#include "tests/support/IdealTruePeak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace renderTest;

namespace
{
double toDb (double linear) { return 20.0 * std::log10 (linear); }

juce::AudioBuffer<float> stereo (const std::vector<float>& left, const std::vector<float>& right)
{
    const int n = (int) std::min (left.size(), right.size());
    juce::AudioBuffer<float> b (2, n);
    b.copyFrom (0, 0, left.data(), n);
    b.copyFrom (1, 0, right.data(), n);
    return b;
}

// Clipped programme on the left, clipped noise on the right: overs
// between samples from the whole band.
juce::AudioBuffer<float> clippedMaterial (double rate, double seconds, float gain = 1.0f)
{
    const auto s = reference::fullBandSignals (rate, (int) (rate * seconds));
    auto b = stereo (s[0].samples, s[1].samples);
    b.applyGain (gain);
    return b;
}

// The two true peaks of a file as read back, over its channels: libebur128
// and the ideal reconstruction.
struct FilePeaks
{
    double bs1770Db, idealDb;
};

FilePeaks measureFile (const juce::File& file)
{
    double rate = 0.0;
    const auto audio = readAudio (file, &rate);
    std::vector<const float*> channels;
    double ideal = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        channels.push_back (audio.getReadPointer (c));
        ideal = std::max (ideal, reference::idealTruePeak (audio.getReadPointer (c), audio.getNumSamples()));
    }
    return { toDb (reference::bs1770TruePeak (channels, audio.getNumSamples(), rate)), toDb (ideal) };
}

double jsonNumber (const juce::var& object, const char* key)
{
    return object[key].toString().getDoubleValue();
}

juce::var runJson (const std::vector<std::string>& args, CliResult& result)
{
    auto withJson = args;
    withJson.push_back ("--json");
    result = runCli (withJson);
    return juce::JSON::parse (juce::String (result.out))[0];
}

bool anyWarningContains (const juce::var& report, const char* text)
{
    if (const auto* warnings = report["warnings"].getArray())
        for (const auto& w : *warnings)
            if (w.toString().contains (text))
                return true;
    return false;
}
} // namespace

TEST (RenderMeasurement, TheOutputsTruePeaksAreLibebur128sAndTheIdealReconstructionsOfTheFileWritten)
{
    // Clipped material, and the demo clip, whose limited peaks in true-peak
    // mode hang on what lies within a thousandth of the rate of its top.
    TempFolder tmp;
    for (double rate : { 44100.0, 96000.0 })
        for (const char* mode : { "off", "on" })
            for (bool demo : { false, true })
            {
                SCOPED_TRACE (std::to_string ((int) rate) + " Hz, true peak " + mode + (demo ? ", demo clip" : ""));
                writeAudio (tmp["in.wav"], demo ? makeDemoClip (rate) : clippedMaterial (rate, 1.0), rate, 32);
                CliResult result;
                const auto json = runJson ({ tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--force", "--bits", "24",
                                             "--threshold", "-6", "--ceiling", "-1", "--true-peak", mode },
                                           result);
                ASSERT_EQ (result.exitCode, 0) << result.err;
                const auto file = measureFile (tmp["out.wav"]);
                EXPECT_NEAR (jsonNumber (json, "output_tp"), file.bs1770Db, 0.01);
                EXPECT_NEAR (jsonNumber (json, "output_tp_reconstructed"), file.idealDb, 0.1);
                // The flag and the warning go by the larger of the two. The
                // JSON gives hundredths of a dB, so a figure within a
                // rounding of the line cannot tell which side it is on.
                const double larger = std::max (jsonNumber (json, "output_tp"), jsonNumber (json, "output_tp_reconstructed"));
                const bool over = larger > -1.0 + 0.05;
                if (std::abs (larger - (-1.0 + 0.05)) > 0.006)
                {
                    EXPECT_EQ (json["true_peak_over_ceiling"].toString(), over ? "true" : "false");
                    EXPECT_EQ (anyWarningContains (json, "is over the ceiling"), over);
                }
                std::printf ("%-8s %6.0f Hz, true peak %-3s  output_tp %+.3f (libebur128 on the file %+.3f)  reconstructed %+.3f (ideal %+.3f)\n",
                             demo ? "demo" : "clipped", rate, mode, jsonNumber (json, "output_tp"), file.bs1770Db, jsonNumber (json, "output_tp_reconstructed"),
                             file.idealDb);
            }
}

TEST (RenderMeasurement, NoFigureDependsOnTheBlocks)
{
    const auto audio = clippedMaterial (44100.0, 1.0, 0.8f);
    auto measure = [&audio] (const std::function<int()>& nextBlock)
    {
        LoudnessMeter meter (2, 44100.0);
        for (int start = 0; start < audio.getNumSamples();)
        {
            const int n = std::min (audio.getNumSamples() - start, nextBlock());
            meter.add (audio, start, n);
            start += n;
        }
        return meter.result();
    };
    const auto whole = measure ([&audio] { return audio.getNumSamples(); });
    ASSERT_EQ (whole.reconstructedPeakDbtp.size(), 2u);

    std::mt19937 random (7);
    std::uniform_int_distribution<int> anySize (1, 9000);
    const std::pair<const char*, std::function<int()>> cuts[] {
        { "1", [] { return 1; } },
        { "37", [] { return 37; } },
        { "7972 then 36", [k = 0]() mutable { return k++ == 0 ? 7972 : 36; } },
        { "8192", [] { return 8192; } },
        { "random", [&] { return anySize (random); } },
    };
    for (const auto& [name, next] : cuts)
    {
        SCOPED_TRACE (std::string ("blocks of ") + name);
        const auto cut = measure (next);
        EXPECT_EQ (cut.integratedLufs, whole.integratedLufs);
        EXPECT_EQ (cut.loudnessRangeLu, whole.loudnessRangeLu);
        EXPECT_EQ (cut.samplePeakDbfs, whole.samplePeakDbfs);
        EXPECT_EQ (cut.truePeakDbtp, whole.truePeakDbtp);
        EXPECT_EQ (cut.reconstructedPeakDbtp, whole.reconstructedPeakDbtp);
    }
}

// The over warning says where the over comes from, in the text and in the
// JSON, and a plain render over its ceiling still succeeds.
TEST (RenderMeasurement, AnOverIsReportedWithItsCause)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        std::vector<std::string> options;
        const char* cause;
    };
    // A short burst at a quarter of the rate, 45 degrees off its crests
    // (samples at -3 dBFS, true peak 0 dBTP), in the last samples of the
    // renderer's first output block at 44.1 kHz (8192 less the 220 samples
    // of latency): no limiting at threshold -1, so it comes out 1 dB over a
    // ceiling of -1.
    juce::AudioBuffer<float> burst (1, 20000);
    burst.clear();
    for (int i = 0; i < 24; ++i)
        burst.setSample (0, 7944 + i, (float) std::sin (M_PI / 2.0 * i + M_PI / 4.0));
    // A single sample at +20 dBFS in a quiet tone: the sample-peak mode's
    // gain cannot fall that far within one sample.
    auto click = sine (1, 44100, 44100.0, 440.0, 0.1f);
    click.setSample (0, 20000, 10.0f);
    Case cases[] {
        { "peak between samples at the end of the first block", burst, { "--threshold", "-1", "--ceiling", "-1" },
          "peaks between the samples, which the sample-peak mode does not see" },
        { "one-sample peak in sample-peak mode", click, { "--threshold", "-3", "--ceiling", "-0.1" }, "one-sample peaks" },
    };

    TempFolder tmp;
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        writeAudio (tmp["in.wav"], k.audio, 44100.0, 32);
        std::vector<std::string> args { tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--force" };
        args.insert (args.end(), k.options.begin(), k.options.end());
        CliResult result;
        const auto json = runJson (args, result);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (json["true_peak_over_ceiling"].toString(), "true");
        EXPECT_TRUE (anyWarningContains (json, k.cause)) << juce::JSON::toString (json["warnings"]);
        EXPECT_NE (result.err.find (k.cause), std::string::npos) << result.err;
        const auto file = measureFile (tmp["out.wav"]);
        EXPECT_NEAR (jsonNumber (json, "output_tp"), file.bs1770Db, 0.01);
        EXPECT_NEAR (jsonNumber (json, "output_tp_reconstructed"), file.idealDb, 0.1);
    }

    // The human report shows the ceiling missed.
    writeAudio (tmp["in.wav"], burst, 44100.0, 32);
    const auto human = runCli ({ tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--force", "--threshold", "-1", "--ceiling", "-1" });
    EXPECT_NE (human.out.find ("Ceiling                -1.00 dB: OVER"), std::string::npos) << human.out;
}

// Below the rate true-peak mode runs at, the renderer says the mode held
// sample peaks (a warning and a JSON field) and blames an over on the
// sample-peak mode it fell back to, never on the material.
TEST (RenderMeasurement, TruePeakModeFallingBackToSamplePeaksIsReported)
{
    TempFolder tmp;
    for (double rate : { 22050.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        // Quarter-rate bursts 45 degrees off their crests, -3 dBFS samples,
        // true peaks at 0 dBTP: held only by the true-peak mode.
        juce::AudioBuffer<float> bursts (1, (int) rate);
        bursts.clear();
        for (int start = 2000; start + 400 < bursts.getNumSamples(); start += 3000)
            for (int i = 0; i < 400; ++i)
                bursts.setSample (0, start + i, (float) std::sin (M_PI / 2.0 * i + M_PI / 4.0));
        writeAudio (tmp["in.wav"], bursts, rate, 32);
        CliResult result;
        const auto json = runJson ({ tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--force", "--threshold", "-6",
                                     "--ceiling", "-6", "--true-peak", "on" }, result);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        const bool fellBack = rate < LimiterFilter::lowestTruePeakRateHz();
        EXPECT_EQ (json["true_peak_fell_back"].toString(), fellBack ? "true" : "false");
        EXPECT_EQ (anyWarningContains (json, "true-peak mode held sample peaks"), fellBack);
        EXPECT_EQ (json["true_peak_over_ceiling"].toString(), fellBack ? "true" : "false");
        EXPECT_FALSE (anyWarningContains (json, "half the sample rate")) << juce::JSON::toString (json["warnings"]);
        if (fellBack)
        {
            EXPECT_TRUE (anyWarningContains (json, "sample-peak mode the true-peak mode fell back to"))
                << juce::JSON::toString (json["warnings"]);
        }
    }
}

// A target is met only when both true peaks, BS.1770's and the full
// band's, are under its ceiling, whichever way the limiter holds them.
TEST (RenderTargets, TheCeilingCountsBothTruePeaksInEitherMode)
{
    TempFolder tmp;
    writeAudio (tmp["in.wav"], clippedMaterial (44100.0, 1.5, 0.5f), 44100.0, 32);
    for (const char* mode : { "off", "on" })
    {
        SCOPED_TRACE (std::string ("true peak ") + mode);
        CliResult result;
        const auto json = runJson ({ tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--force", "--bits", "24",
                                     "--target", "streaming", "--true-peak", mode },
                                   result);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (json["target_reached"].toString(), "true");
        EXPECT_EQ (json["true_peak_over_ceiling"].toString(), "false");
        EXPECT_LE (jsonNumber (json, "output_tp"), -1.0);
        EXPECT_LE (jsonNumber (json, "output_tp_reconstructed"), -1.0);
        const auto file = measureFile (tmp["out.wav"]);
        EXPECT_LE (file.bs1770Db, -1.0 + 0.01);
        EXPECT_LE (file.idealDb, -1.0 + 0.01);
        EXPECT_NEAR (jsonNumber (json, "output_i"), -14.0, 0.1);
    }
}

TEST (RenderTargets, AFileTooShortToMeasureSaysSo)
{
    TempFolder tmp;
    writeAudio (tmp["short.wav"], sine (2, 13230, 44100.0, 440.0, 0.9f), 44100.0, 24); // 0.3 s
    const auto result = runCli ({ tmp.path ("short.wav"), "-o", tmp.path ("out.wav"), "--target", "streaming" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_NE (result.err.find ("lasts 0.30 s, shorter than the 0.4 s that a loudness measurement needs"), std::string::npos)
        << result.err;
    EXPECT_EQ (result.err.find ("silent"), std::string::npos) << result.err;
    EXPECT_FALSE (tmp["out.wav"].exists());
}

// The input panel draws the input as the processor saw it, after the input
// gain, so that the threshold lines mark where it was limited.
TEST (RenderPlot, TheInputIsDrawnAfterTheInputGain)
{
    WaveformSummary summary (100, 100);
    const float quarter[] { 0.25f }, half[] { 0.5f };
    for (int i = 0; i < 100; ++i)
    {
        const float* in[] { quarter };
        const float* out[] { half };
        summary.add (in, out, 1, i, 1, 2.0);
    }
    RenderReport report;
    report.inputName = "in.wav";
    report.sampleRate = 44100.0;
    report.lengthInSamples = 100;
    report.thresholdDb = -6.02;
    report.ceilingDb = -6.02;

    // Both panels share one amplitude scale, from -1.04 to +1.04 here: the
    // input panel spans y 136 to 406, so 0.375 lies at y 222.
    auto inputReaches = [&] (double inputGainDb)
    {
        report.inputGainDb = inputGainDb;
        const auto image = drawPlot (summary, report);
        return image.getPixelAt (800, 222) != juce::Colour (0xff1d2026);
    };
    EXPECT_FALSE (inputReaches (0.0));
    EXPECT_TRUE (inputReaches (20.0 * std::log10 (2.0)));
}

// The largest output near each sample, which the gain reduction of a
// low-passed (true-peak) render is read against: the same as searching
// every window, at the ends of a stretch, for every reach, and with NaN
// in the way.
TEST (RenderPlot, TheSlidingMaximumIsEveryWindowsLargest)
{
    std::vector<float> x (203);
    unsigned seed = 7;
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = (float) ((double) (seed >> 8) / 8388608.0 - 1.0);
    }
    x[50] = std::numeric_limits<float>::quiet_NaN();
    x[120] = -3.0f;
    SlidingMaximum sliding;
    for (int n : { 1, 2, 16, 17, 18, 203 })
        for (int reach : { 0, 1, 8, 40, 300 })
        {
            std::vector<float> got ((size_t) n);
            sliding.compute (x.data(), n, reach, got.data());
            for (int k = 0; k < n; ++k)
            {
                float expected = 0.0f;
                for (int j = std::max (0, k - reach); j <= std::min (n - 1, k + reach); ++j)
                    expected = std::max (expected, std::abs (x[(size_t) j]));
                ASSERT_EQ (got[(size_t) k], expected) << "n " << n << ", reach " << reach << ", at " << k;
            }
        }
}
