// The window's loudness panel and the renderer's report measure the same
// output the same way: a file played through the processor with the panel's
// analysis attached reads the integrated loudness, loudness range and true
// peak that `veltrane-render --json` reports for it.
#include "RenderTestSupport.h"

#include "LoudnessTarget.h"
#include "RenderSettings.h"
#include "analysis/LoudnessAnalysis.h"
#include "processor/PanelSettings.h"
#include "processor/LimiterFilter.h"

#include <cmath>
#include <cstdio>

using renderTest::TempFolder;

namespace
{
constexpr double rate = 48000.0;

// 30 s of three tones under a slow swell, with a quieter middle third: a
// loudness range of a few LU, and peaks that the limiter takes 6 dB off.
juce::AudioBuffer<float> programme()
{
    const int length = (int) (30.0 * rate);
    juce::AudioBuffer<float> b (2, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double section = (t >= 10.0 && t < 20.0) ? 0.35 : 1.0;
        const double swell = 0.7 + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.25 * t);
        const auto tone = [t] (double hz, double a) { return a * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t); };
        const double l = section * swell * (tone (110.0, 0.5) + tone (440.0, 0.3) + tone (2500.0, 0.15));
        const double r = section * swell * (tone (110.0, 0.5) + tone (660.0, 0.3) + tone (1800.0, 0.15));
        b.setSample (0, i, (float) l);
        b.setSample (1, i, (float) r);
    }
    return b;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
} // namespace

TEST (PanelLoudness, MeasuresWhatTheRendererReportsOfTheSameFile)
{
    TempFolder tmp;
    const auto input = programme();
    ASSERT_TRUE (writeFloatWav (tmp["in.wav"], input));

    juce::ChildProcess process;
    juce::StringArray command { VELTRANE_RENDER_BINARY, tmp.path ("in.wav").c_str(), "-o", tmp.path ("out.wav").c_str(),
                                "--threshold", "-8", "--ceiling", "-1", "--json", "--force" };
    ASSERT_TRUE (process.start (command, juce::ChildProcess::wantStdOut));
    const auto json = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (120000));
    ASSERT_EQ (process.getExitCode(), 0u) << json;
    const auto parsed = juce::JSON::parse (json);
    ASSERT_TRUE (parsed.isArray() && parsed.size() == 1) << json;
    const auto report = parsed[0];
    const double renderI = report["output_i"], renderLra = report["output_lra"], renderTp = report["output_tp"];

    // The same settings, the same file, through the processor in blocks as
    // a host plays it, the panel's analysis drained as the window would.
    LimiterFilter limiter;
    LimiterSettings settings;
    settings.thresholdDb = -8.0;
    settings.ceilingDb = -1.0;
    ASSERT_EQ (validate (settings), "");
    applySettings (settings, limiter);
    limiter.prepareToPlay (rate, 512);
    auto& feed = limiter.getAnalysisFeed();
    feed.attach();
    auto& analysis = limiter.getLoudnessAnalysis();

    // Followed by the latency's worth of silence, so the file's last
    // samples come out too.
    const int total = input.getNumSamples() + limiter.getLatencySamples();
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int start = 0, n = 0; start < total; start += n)
    {
        n = std::min (512, total - start);
        block.setSize (2, n, false, false, true);
        block.clear();
        const int fromFile = std::max (0, std::min (n, input.getNumSamples() - start));
        for (int c = 0; c < 2; ++c)
            if (fromFile > 0)
                block.copyFrom (c, 0, input, c, start, fromFile);
        limiter.processBlock (block, midi);
        if ((start / 512) % 8 == 7)
            analysis.drain (feed);
    }
    analysis.drain (feed);

    const auto& f = analysis.getFigures();
    std::printf ("panel: %.2f LUFS, %.2f LU, %.2f dBTP; renderer: %.2f LUFS, %.2f LU, %.2f dBTP\n",
                 f.integratedLufs, f.rangeLu, f.truePeakDbtp, renderI, renderLra, renderTp);
    EXPECT_FALSE (f.integratedStale);
    EXPECT_NEAR (f.integratedLufs, renderI, 0.1);
    EXPECT_NEAR (f.rangeLu, renderLra, 0.1);
    EXPECT_NEAR (f.truePeakDbtp, renderTp, 0.1);
    // Something was measured: the limiter did work, and the range is not nil.
    EXPECT_GT (renderLra, 3.0);
    EXPECT_LT (renderTp, 0.0);
}

TEST (PanelLoudness, OffersTheRenderersNamedTargets)
{
    const auto& named = namedTargets();
    ASSERT_EQ ((size_t) numPanelTargets, named.size() + 1);
    EXPECT_STREQ (panelTargets[0].name, "off");
    for (size_t i = 0; i < named.size(); ++i)
    {
        EXPECT_STREQ (panelTargets[i + 1].name, named[i].name);
        EXPECT_EQ (panelTargets[i + 1].lufs, named[i].lufs);
        EXPECT_EQ (panelTargets[i + 1].ceilingDbtp, named[i].ceilingDb);
    }
}
