// veltrane-render: option mapping, alignment, peaks, file formats, the
// report and safe handling of bad inputs and outputs.
#include "AudioFiles.h"
#include "CommandLine.h"
#include "DemoClip.h"
#include "RenderJob.h"
#include "RenderSettings.h"
#include "RenderTestSupport.h"
#include "tests/support/IdealTruePeak.h"
#include "tests/support/TruePeakReference.h"
#include "processor/LimiterFilter.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// Deprecation warnings are silenced from here to the matching end macro at the bottom of the file,
// so every test below compiles without them.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

using namespace renderTest;

namespace
{
// Renders an in-memory buffer through renderFile, so a test can vary the audio, the rate and the
// settings without first writing an input file. The settings default to LimiterSettings' own
// defaults and the word length to 32 bits, which the rest of the file treats as float output.
RenderOutcome renderBuffer (const juce::AudioBuffer<float>& audio, double rate, const juce::File& output,
                            LimiterSettings settings = {}, int bits = 32)
{
    auto input = makeMemoryInput (audio, rate, "test signal");
    RenderRequest request;
    request.output = output;
    request.bits = bits;
    request.settings = settings;
    // The memory input is a local that stays alive until renderFile returns, because it is passed
    // in by reference.
    return renderFile (*input, request);
}

// Splits on runs of whitespace, so the empty case string gives no words and that command line
// holds only the input and the output.
std::vector<std::string> split (const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream s (text);
    for (std::string w; s >> w;)
        words.push_back (w);
    return words;
}
}

// ---------------------------------------------------------------------------
// Options in user units become the processor's parameter values.

TEST (RenderOptions, UserUnitsMapToTheProcessorsParameters)
{
    using P = LimiterFilter;
    // Each case pairs a command line with the parameter values it must produce. Parameters a case
    // does not list go unchecked for that case.
    struct Case
    {
        const char* args;
        std::map<int, double> expected;
    };
    // The expected values follow from the table itself. Threshold and ceiling are the dB amount
    // over 20: -10 dB gives 0.5, -1 dB gives 0.05, and the default 0.005 is -0.1 dB. Gain g stands
    // for 20·(1.5g − 0.5) dB, so 0 is -10 dB, 1/3 is 0 dB and 1 is +20 dB. The default dither
    // value 10/99 is the same number as the "--dither off" value 1/9.9.
    const Case cases[] {
        { "", { { P::thresholdIndex, 0.005 }, { P::ceilingIndex, 0.005 }, { P::gainIndex, 1.0 / 3.0 }, { P::autoGainIndex, 1 },
                { P::lookaheadIndex, 0.2 }, { P::attackIndex, 0.5 }, { P::releaseIndex, 0.6 }, { P::stereoLinkIndex, 1 },
                { P::ditherIndex, 10.0 / 99.0 } } },
        { "--threshold -10", { { P::thresholdIndex, 0.5 }, { P::gainIndex, (0.5 - 0.005 + 0.5) / 1.5 } } },
        { "--threshold -6 --ceiling -1", { { P::thresholdIndex, 0.3 }, { P::ceilingIndex, 0.05 }, { P::gainIndex, 0.5 } } },
        { "--threshold 0 --ceiling -20", { { P::thresholdIndex, 0.0 }, { P::ceilingIndex, 1.0 }, { P::gainIndex, -1.0 / 3.0 } } },
        { "--lookahead 5", { { P::lookaheadIndex, 1.0 } } },
        { "--lookahead 2.5", { { P::lookaheadIndex, 0.5 } } },
        { "--attack 2.03 --release 124.61", { { P::attackIndex, 0.5 }, { P::releaseIndex, 0.6 } } },
        // Just below a knob's reach (as its rounded read-out shows it) is
        // taken as the end of the knob.
        { "--attack 0.212 --release 1801.2", { { P::attackIndex, 0.25 }, { P::releaseIndex, 1.0 } } },
        { "--release 32.777", { { P::releaseIndex, 0.4 } } },
        { "--attack 180.95 --release 32.78", { { P::attackIndex, 1.0 }, { P::releaseIndex, 0.4 } } },
        { "--auto-gain off", { { P::autoGainIndex, 0 }, { P::gainIndex, (0.5 - 0.005) / 1.5 } } },
        { "--auto-gain off --ceiling -3", { { P::autoGainIndex, 0 }, { P::gainIndex, (0.5 - 0.15) / 1.5 } } },
        { "--auto-gain off --gain 6", { { P::autoGainIndex, 0 }, { P::gainIndex, (0.3 + 0.5) / 1.5 } } },
        { "--gain -10", { { P::autoGainIndex, 0 }, { P::gainIndex, 0.0 } } },
        { "--gain 20", { { P::autoGainIndex, 0 }, { P::gainIndex, 1.0 } } },
        { "--stereo-link off", { { P::stereoLinkIndex, 0 } } },
        { "--dither off", { { P::ditherIndex, 1 / 9.9 } } },
        { "--dither 16", { { P::ditherIndex, 2 / 9.9 } } },
        { "--dither 24", { { P::ditherIndex, 6 / 9.9 } } },
    };

    // Each case runs in isolation: a fresh LimiterFilter is built per case, so no setting carries
    // over from one line of the table to the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        auto args = split (c.args);
        // The paths are only parsed here, never opened, so they need not exist.
        args.push_back ("in.wav");
        args.push_back ("-o");
        args.push_back ("out.wav");
        const auto parsed = parseCommandLine (args);
        // ASSERT ends the test at the first line that fails to parse, since checking parameters of
        // a rejected command line would mean nothing.
        ASSERT_TRUE (parsed.run) << parsed.message;

        LimiterFilter limiter;
        // applySettings is what puts the parsed options into a real LimiterFilter, so the values
        // are checked as the processor holds them, not as the parser stored them.
        applySettings (parsed.options.settings, limiter);
        // The 2e-4 tolerance allows for parameters held as float and for rounding in the mapped
        // values.
        for (const auto& [index, value] : c.expected)
            EXPECT_NEAR (limiter.getParameter (index), value, 2e-4) << "parameter " << index;

        // Whatever the settings, auto-gain puts a peak limited to the
        // threshold exactly at the ceiling.
        if (limiter.getParameter (P::autoGainIndex) == 1.0f)
        {
            // Worked example for "--threshold -10": g = 0.995/1.5, so 1.5g − 0.5 = 0.495. The
            // product below is then 10^0.495 · 10^−0.5 = 10^−0.005, which is the default ceiling's
            // value.
            const double gainLinear = std::pow (10.0, 1.5 * limiter.getParameter (P::gainIndex) - 0.5);
            EXPECT_NEAR (gainLinear * std::pow (10.0, -limiter.getParameter (P::thresholdIndex)),
                         std::pow (10.0, -limiter.getParameter (P::ceilingIndex)), 1e-5);
        }
    }
}

// Unlike the snapping tested above, this round trip must be exact to 1e-9, so attackToMs and
// releaseToMs are true inverses of the From functions over their ranges, including the defaults
// 2.03 and 124.61 ms.
TEST (RenderOptions, ReadOutsOfTheMappedValuesGiveBackWhatWasAsked)
{
    for (double ms : { 0.5, 2.03, 19.17, 100.0 })
        EXPECT_NEAR (parameterUnits::attackToMs (parameterUnits::attackFromMs (ms)), ms, 1e-9);
    for (double ms : { 40.0, 63.91, 124.61, 1000.0 })
        EXPECT_NEAR (parameterUnits::releaseToMs (parameterUnits::releaseFromMs (ms)), ms, 1e-9);
}

// ---------------------------------------------------------------------------
// Rendering.

TEST (Render, OutputLinesUpWithTheInputSampleForSample)
{
    // Every rate and channel count is tried, because the trimmed latency depends on the rate and
    // the channel layout goes through a different path for mono.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " channels");
            TempFolder tmp;
            const int length = 5000;
            juce::AudioBuffer<float> input (channels, length);
            input.clear();
            // Impulses below the threshold: at the very start, in the middle
            // (a block boundary is nearby) and on the very last sample.
            for (int c = 0; c < channels; ++c)
                for (int at : { 0, 2047, length - 1 })
                    input.setSample (c, at, 0.5f);

            // With 32-bit float output, the 1e-6 comparison below is not limited by quantisation.
            // The impulses at 0.5 (about -6 dB) lie below the default -0.1 dB threshold, so the
            // limiter leaves them untouched.
            const auto outcome = renderBuffer (input, rate, tmp["out.wav"], {}, 32);
            ASSERT_TRUE (outcome.ok) << outcome.error;
            // The reported latency is 5 ms rounded down to an even count. At 44100 Hz, 220.5/2 =
            // 110.25 truncates to 110, giving 220 samples. At 48000 Hz it is 240 samples and at
            // 96000 Hz 480.
            EXPECT_EQ (outcome.report.latencySamples, 2 * (int) (rate * 0.005 / 2));

            // Matching sample for sample, with the length equal to the input's, shows two things:
            // the latency is cut from the start, and the tail is flushed so that the impulse on
            // the last sample still arrives.
            const auto output = readAudio (tmp["out.wav"]);
            ASSERT_EQ (output.getNumChannels(), channels);
            ASSERT_EQ (output.getNumSamples(), length);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < length; ++i)
                    ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i), 1e-6) << "channel " << c << " sample " << i;
        }
}

TEST (Render, PeaksLandAtTheCeilingAndTheTruePeakIsReported)
{
    TempFolder tmp;
    const auto clip = makeDemoClip (44100.0);
    LimiterSettings settings;
    settings.thresholdDb = -6.0;
    settings.ceilingDb = -1.0;
    // The output is 24-bit, so the peak read back includes the quantisation of the written words.
    const auto outcome = renderBuffer (clip, 44100.0, tmp["out.wav"], settings, 24);
    ASSERT_TRUE (outcome.ok) << outcome.error;
    const auto& r = outcome.report;

    // The clip has overs to catch.
    EXPECT_GT (r.input.maxSamplePeakDbfs(), 2.0);
    // The look-ahead lets through only a sliver of each peak above the
    // threshold (the newest target's weight in the smoothing), well under
    // a quarter of a dB here.
    const auto output = readAudio (tmp["out.wav"]);
    // getMagnitude over all channels and samples gives the largest absolute value, which is the
    // file's sample peak.
    const double peakDb = gainToDb (output.getMagnitude (0, output.getNumSamples()));
    EXPECT_LE (peakDb, -1.0 + 0.25);
    EXPECT_GT (peakDb, -1.0 - 0.5);
    // The report's sample peak must be the peak of the words actually written, not of the signal
    // before quantisation.
    EXPECT_NEAR (r.output.maxSamplePeakDbfs(), peakDb, 0.01);

    ASSERT_EQ (r.output.truePeakDbtp.size(), 2u);
    for (size_t c = 0; c < 2; ++c)
    {
        // A true peak includes the samples themselves, so it can never read lower than the sample
        // peak. The 6 dB bound only catches a meter gone wrong.
        EXPECT_GE (r.output.truePeakDbtp[c], r.output.samplePeakDbfs[c]);
        EXPECT_LT (r.output.truePeakDbtp[c], r.output.samplePeakDbfs[c] + 6.0);
    }
    // About 6 dB of threshold plus the overs of up to +4 dBFS.
    EXPECT_GT (r.maxGainReductionDb, 6.0);
    EXPECT_LT (r.maxGainReductionDb, 14.0);
    EXPECT_TRUE (std::isfinite (r.input.integratedLufs));
    // The output is louder than the input because auto-gain lifts a peak held at the -6 dB
    // threshold up to the -1 dB ceiling, about 5 dB.
    EXPECT_GT (r.output.integratedLufs, r.input.integratedLufs);
}

// The largest gain reduction reported in true-peak mode is the limiter's,
// close to what sample-peak mode reports of the same file: the low-pass in
// that mode moves zero crossings a little, and output over input at one
// sample once read as 65 dB of reduction on the demo.
TEST (Render, TheGainReductionReadInTruePeakModeIsTheLimiters)
{
    const auto demo = makeDemoClip (44100.0);
    // reduction[0] holds the sample-peak result and reduction[1] the true-peak result, indexed by
    // the bool.
    double reduction[2] {};
    for (bool truePeak : { false, true })
    {
        TempFolder tmp;
        LimiterSettings settings;
        settings.thresholdDb = -6.0;
        settings.ceilingDb = -1.0;
        settings.truePeak = truePeak;
        const auto outcome = renderBuffer (demo, 44100.0, tmp["out.wav"], settings, 24);
        ASSERT_TRUE (outcome.ok) << outcome.error;
        reduction[truePeak ? 1 : 0] = outcome.report.maxGainReductionDb;
    }
    EXPECT_GT (reduction[0], 6.0);
    // The two modes may differ by up to 1.5 dB. A reading taken as output over input at single
    // samples would fall far outside this window.
    EXPECT_NEAR (reduction[1], reduction[0], 1.5);
}

// Without a plot only the gain is worked out, four samples at a time: the
// reduction reported is the same to the bit as with the plot's columns, in
// both modes, with a length that leaves a ragged tail and a NaN sample.
TEST (Render, TheGainReductionIsTheSameWithoutAPlot)
{
    const auto demo = makeDemoClip (44100.0);
    // Shortening by three samples changes the length's remainder modulo four, so the groups of
    // four end on a partial group.
    juce::AudioBuffer<float> input (2, demo.getNumSamples() - 3);
    for (int c = 0; c < 2; ++c)
        input.copyFrom (c, 0, demo, c, 0, input.getNumSamples());
    // A NaN sits in the right channel at sample 1000. It runs through both the plot path and the
    // gain-only path, and the render must still succeed.
    input.setSample (1, 1000, std::numeric_limits<float>::quiet_NaN());
    for (bool truePeak : { false, true })
    {
        double reduction[2] {};
        // Plot off and plot on are rendered from identical inputs and settings. The plot's
        // presence is the only difference between the two results compared below.
        for (bool plot : { false, true })
        {
            TempFolder tmp;
            RenderRequest request;
            request.output = tmp["out.wav"];
            request.bits = 24;
            request.settings.thresholdDb = -6.0;
            request.settings.truePeak = truePeak;
            if (plot)
                request.plot = tmp["plot.png"];
            auto memory = makeMemoryInput (input, 44100.0, "test signal");
            const auto outcome = renderFile (*memory, request);
            ASSERT_TRUE (outcome.ok) << outcome.error;
            reduction[plot ? 1 : 0] = outcome.report.maxGainReductionDb;
        }
        EXPECT_GT (reduction[0], 5.0);
        // EXPECT_EQ on doubles rather than NEAR: both paths must give the identical number, bit
        // for bit.
        EXPECT_EQ (reduction[0], reduction[1]) << (truePeak ? "true-peak mode" : "sample-peak mode");
    }
}

// With --true-peak on, the file as written (24-bit) stays under the ceiling
// by libebur128's BS.1770 meter (within 0.05 dB) and by an ideal band-limited
// reconstruction (within 0.1 dB), on full-band material at 44.1 and 96 kHz,
// and the report's true peak agrees with the reconstruction.
TEST (Render, TruePeakModeHoldsTheCeilingBetweenSamples)
{
    // Faded in and out over 2 ms: a file that starts or ends at full level
    // has an edge at its boundary, and the reconstruction rings over it
    // there, where no limiter inside the file can act (the output is
    // trimmed to the input's length, cutting off the filter's ringing).
    auto stereo = [] (const std::vector<float>& x)
    {
        // The fade is 88 samples, about 2 ms at 44.1 kHz. At 96 kHz the same 88 samples span under
        // 1 ms.
        const int n = (int) x.size(), fade = 88;
        juce::AudioBuffer<float> b (2, n);
        for (int i = 0; i < n; ++i)
        {
            // The factor rises from 0 at the first sample and falls back to 0 at the last. At i =
            // 44 it is 0.5, and from i = 88 to n − 89 it is 1.
            const float f = (float) std::min ({ 1.0, (double) i / fade, (double) (n - 1 - i) / fade });
            b.setSample (0, i, f * x[(size_t) i]);
            // The right channel is the same signal played backwards, so the two channels peak at
            // different moments. This is what gives the unlinked case something to separate.
            b.setSample (1, i, f * x[(size_t) (n - 1 - i)]);
        }
        return b;
    };
    struct Case { const char* name; double rate; juce::AudioBuffer<float> audio; bool link; };
    // Index 0 of fullBandSignals is the clipped mix and index 1 the clipped white noise, as the
    // case names say. Each is asked for one second: 44100 samples at 44.1 kHz, 96000 at 96 kHz.
    const Case cases[] {
        { "demo", 44100.0, makeDemoClip (44100.0), true },
        { "clipped mix, unlinked", 44100.0, stereo (reference::fullBandSignals (44100.0, 44100)[0].samples), false },
        { "clipped mix, 96 kHz", 96000.0, stereo (reference::fullBandSignals (96000.0, 96000)[0].samples), true },
        { "clipped white noise", 44100.0, stereo (reference::fullBandSignals (44100.0, 44100)[1].samples), true },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE (k.name);
        TempFolder tmp;
        LimiterSettings settings;
        settings.thresholdDb = -6.0;
        settings.ceilingDb = -1.0;
        settings.truePeak = true;
        // Stereo link is set per case, so the unlinked case checks that each channel holds the
        // ceiling on its own gain.
        settings.stereoLink = k.link;
        const auto outcome = renderBuffer (k.audio, k.rate, tmp["out.wav"], settings, 24);
        ASSERT_TRUE (outcome.ok) << outcome.error;
        const auto output = readAudio (tmp["out.wav"]);
        // The BS.1770 meter gives one figure for both channels together, while the ideal
        // reconstruction below is checked channel by channel.
        const double bs1770 = reference::toDb (reference::bs1770TruePeak (
            { output.getReadPointer (0), output.getReadPointer (1) }, output.getNumSamples(), k.rate));
        EXPECT_LE (bs1770, -1.0 + 0.05);
        for (int c = 0; c < 2; ++c)
        {
            const double ideal = reference::toDb (reference::idealTruePeak (output.getReadPointer (c), output.getNumSamples()));
            EXPECT_LE (ideal, -1.0 + 0.1) << "channel " << c;
            // The report's reconstructed true peak per channel must match the ideal reconstruction
            // of the written file within 0.1 dB.
            EXPECT_NEAR (outcome.report.output.reconstructedPeakDbtp[(size_t) c], ideal, 0.1) << "channel " << c;
        }
    }
}

TEST (Render, TruePeakFindsOversBetweenSamples)
{
    // A sine at a quarter of the rate, phased so that every sample falls
    // 3 dB below its crest.
    const int length = 48000;
    // x[i] = sin(π/2·i + π/4), so the samples cycle through 45°, 135°, 225° and 315°. Each sample
    // is ±0.7071, or −3.01 dB, while the continuous sine reaches 1.0 between them.
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = (float) std::sin (juce::MathConstants<double>::halfPi * i + juce::MathConstants<double>::pi / 4.0);
    // A one-channel meter is fed in two calls, 1000 samples and then the rest, so a peak near the
    // split is only found if its state carries across calls.
    TruePeakMeter meter (1);
    const float* first[] = { x.data() };
    const float* rest[] = { x.data() + 1000 };
    meter.add (first, 1000);
    meter.add (rest, length - 1000);
    // finish() comes after the last add and before getPeak; this is the order the meter is used in
    // here.
    meter.finish();
    // Reading about 0 dB shows the meter recovers the crest that every sample misses by 3 dB.
    EXPECT_NEAR (gainToDb (meter.getPeak (0)), 0.0, 0.1);
    EXPECT_NEAR (gainToDb (std::abs (x[0])), -3.01, 0.01);
}

TEST (Render, InterruptedRenderLeavesNothingBehind)
{
    TempFolder tmp;
    // 200000 samples is about 4.5 s at 44.1 kHz, long enough for several progress reports before
    // the cancel lands.
    auto input = makeMemoryInput (sine (2, 200000, 44100.0, 440.0, 0.9f), 44100.0, "sine");
    std::atomic<bool> cancel { false };
    RenderRequest request;
    request.output = tmp["out.wav"];
    request.plot = tmp["out.png"];
    request.cancel = &cancel;
    // Once the reported fraction passes 0.3, the flag is set, and renderFile sees it through
    // request.cancel.
    request.progress = [&cancel] (double done) { if (done > 0.3) cancel = true; };
    const auto outcome = renderFile (*input, request);
    EXPECT_FALSE (outcome.ok);
    EXPECT_NE (outcome.error.find ("interrupted"), std::string::npos);
    // An empty folder means neither the partial audio, the plot nor any temporary was left behind.
    EXPECT_TRUE (tmp.names().isEmpty()) << tmp.names().joinIntoString (", ");
}

// ---------------------------------------------------------------------------
// File formats.

TEST (RenderFormats, FlacAndAiffRoundTrip)
{
    // Both ".aiff" and ".aif" must be taken as AIFF, and each format is tried mono and stereo.
    for (const char* name : { "out.flac", "out.aiff", "out.aif" })
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (name) + ", " + juce::String (channels) + " channels");
            TempFolder tmp;
            const auto input = sine (channels, 30000, 48000.0, 997.0, 0.5f);
            const auto outcome = renderBuffer (input, 48000.0, tmp[name], {}, 24);
            ASSERT_TRUE (outcome.ok) << outcome.error;

            double rate = 0.0;
            const auto output = readAudio (tmp[name], &rate);
            // The rate read back must match the 48 kHz rendered, so the writer records the rate in
            // the file.
            EXPECT_EQ (rate, 48000.0);
            ASSERT_EQ (output.getNumChannels(), channels);
            ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i), 1.0 / (1 << 22)) << i;

            // And the file reads back in as an input of its own.
            const auto again = runCli ({ tmp.path (name), "-o", tmp.path ("again.wav"), "--quiet" });
            EXPECT_EQ (again.exitCode, 0) << again.err;
            EXPECT_EQ (readAudio (tmp["again.wav"]).getNumSamples(), input.getNumSamples());
        }
}

TEST (RenderFormats, WordLengthFollowsTheInputUnlessAsked)
{
    TempFolder tmp;
    // A 16-bit input is rendered three times. Without --bits the output stays 16-bit, while --bits
    // 24 and --bits 32 override the input's word length.
    writeAudio (tmp["in16.wav"], sine (2, 1000, 44100.0, 440.0, 0.5f), 44100.0, 16);
    ASSERT_EQ (runCli ({ tmp.path ("in16.wav"), "-o", tmp.path ("a.wav"), "-q" }).exitCode, 0);
    ASSERT_EQ (runCli ({ tmp.path ("in16.wav"), "-o", tmp.path ("b.flac"), "-q", "--bits", "24" }).exitCode, 0);
    ASSERT_EQ (runCli ({ tmp.path ("in16.wav"), "-o", tmp.path ("c.wav"), "-q", "--bits", "32" }).exitCode, 0);

    std::string error;
    EXPECT_EQ (openAudioFile (tmp["a.wav"], error)->getBitsPerSample(), 16);
    EXPECT_EQ (openAudioFile (tmp["b.flac"], error)->getBitsPerSample(), 24);
    EXPECT_EQ (openAudioFile (tmp["c.wav"], error)->getBitsPerSample(), 32);
}

// ---------------------------------------------------------------------------
// Bad inputs, options and outputs: a one-line message naming the culprit, a
// non-zero exit, and no output (nor any temporary) left behind.

TEST (RenderErrors, BadInputsOptionsAndOutputsFailCleanly)
{
    struct Case
    {
        const char* what;
        std::function<void (TempFolder&)> setUp;
        std::vector<std::string> args;   // "@name" is a path in the test folder
        int exitCode;
        const char* message;             // part of the one-line message
    };

    // writeText returns a setUp that fills a named file with plain text. It captures by value, so
    // the returned lambda can outlive writeText.
    auto writeText = [] (const char* name, const char* text) { return [=] (TempFolder& t) { t[name].replaceWithText (text); }; };
    auto writeGood = [] (TempFolder& t) { writeAudio (t["good.wav"], sine (2, 4000, 44100.0, 440.0, 0.5f), 44100.0, 24); };
    // truncate builds a setUp in four steps. It writes a complete 20000-frame stereo file named
    // "full", with the target's extension so the writer picks the same format, and reads its
    // bytes. It then deletes that file and writes only the first half of the bytes under the
    // target name. Finally it writes good.wav too, so every truncated case has that file in the
    // folder.
    auto truncate = [writeGood] (const char* name, int bitsOrZero)
    {
        return [=] (TempFolder& t)
        {
            const auto audio = sine (2, 20000, 44100.0, 440.0, 0.5f);
            writeAudio (t["full"].withFileExtension (t[name].getFileExtension()), audio, 44100.0, bitsOrZero);
            juce::MemoryBlock data;
            t["full"].withFileExtension (t[name].getFileExtension()).loadFileAsData (data);
            t["full"].withFileExtension (t[name].getFileExtension()).deleteFile();
            // Half of the bytes keeps the header but cuts off the audio that the header still
            // counts, which is what "truncated" must report.
            t[name].replaceWithData (data.getData(), data.getSize() / 2);
            writeGood (t);
        };
    };

    const Case cases[] {
        { "missing input", writeGood, { "@nothing.wav", "-o", "@out.wav" }, 1, "nothing.wav: no such file" },
        { "not audio", writeText ("text.wav", "just some words"), { "@text.wav", "-o", "@out.wav" }, 1, "text.wav: not an audio file" },
        { "truncated WAV", truncate ("cut.wav", 24), { "@cut.wav", "-o", "@out.wav" }, 1, "cut.wav: truncated" },
        { "truncated AIFF", truncate ("cut.aiff", 24), { "@cut.aiff", "-o", "@out.wav" }, 1, "cut.aiff: truncated" },
        { "truncated FLAC", truncate ("cut.flac", 24), { "@cut.flac", "-o", "@out.wav" }, 1, "cut.flac: truncated" },
        { "three channels", [] (TempFolder& t) { writeAudio (t["three.wav"], sine (3, 100, 44100.0, 440.0, 0.5f), 44100.0, 16); },
          { "@three.wav", "-o", "@out.wav" }, 1, "three.wav: has 3 channels" },
        { "NaN in a float file", [] (TempFolder& t)
          {
              auto audio = sine (1, 3000, 44100.0, 440.0, 0.5f);
              // The NaN is at sample 2500 of a mono file, and the message must name that sample
              // index.
              audio.setSample (0, 2500, std::numeric_limits<float>::quiet_NaN());
              writeAudio (t["nan.wav"], audio, 44100.0, 32);
          }, { "@nan.wav", "-o", "@out.wav" }, 1, "nan.wav: sample 2500 is not a number" },
        { "infinity in the right channel of a stereo float file", [] (TempFolder& t)
          {
              auto audio = sine (2, 3000, 44100.0, 440.0, 0.5f);
              // Infinity is reported with the same "not a number" message as NaN. It sits in the
              // right channel at sample 1001, and the message gives the sample index with no
              // channel.
              audio.setSample (1, 1001, std::numeric_limits<float>::infinity());
              writeAudio (t["inf.wav"], audio, 44100.0, 32);
          }, { "@inf.wav", "-o", "@out.wav" }, 1, "inf.wav: sample 1001 is not a number" },
        { "folder as input", [] (TempFolder& t) { t["sub"].createDirectory(); }, { "@sub", "-o", "@out.wav" }, 1, "sub: is a folder" },
        { "output is the input", writeGood, { "@good.wav", "-o", "@good.wav", "--force" }, 1, "good.wav: is an input file" },
        { "output exists", [writeGood] (TempFolder& t) { writeGood (t); t["out.wav"].replaceWithText ("keep me"); },
          { "@good.wav", "-o", "@out.wav" }, 1, "out.wav: already exists (use --force" },
        { "plot exists", [writeGood] (TempFolder& t) { writeGood (t); t["out.png"].replaceWithText ("keep me"); },
          { "@good.wav", "-o", "@out.wav", "--plot", "@out.png" }, 1, "out.png: already exists" },
        { "missing output folder", writeGood, { "@good.wav", "-o", "@no/out.wav" }, 1, "out.wav: its folder" },
        { "unwritable output", writeGood, { "@good.wav", "-o", "/proc/veltrane-render-test.wav" }, 1, "veltrane-render-test.wav: cannot be written" },
        { "unknown output format", writeGood, { "@good.wav", "-o", "@out.xyz" }, 2, "out.xyz: unknown output format" },
        { "lossy output format", writeGood, { "@good.wav", "-o", "@out.mp3" }, 2, "out.mp3: MP3 files are read but not written" },
        { "lossy folder format", writeGood, { "@good.wav", "-o", "@outs/", "--format", "opus" }, 2, "--format: Opus files are read but not written" },
        { "plot not png", writeGood, { "@good.wav", "-o", "@out.wav", "--plot", "@out.jpg" }, 2, "--plot:" },
        { "threshold out of range", writeGood, { "@good.wav", "-o", "@out.wav", "--threshold", "-30" }, 2, "--threshold: -30 dB is outside" },
        { "threshold not a number", writeGood, { "@good.wav", "-o", "@out.wav", "--threshold", "loud" }, 2, "--threshold" },
        { "lookahead out of range", writeGood, { "@good.wav", "-o", "@out.wav", "--lookahead", "0.5" }, 2, "--lookahead" },
        { "attack out of range", writeGood, { "@good.wav", "-o", "@out.wav", "--attack", "500" }, 2, "--attack" },
        { "release out of range", writeGood, { "@good.wav", "-o", "@out.wav", "--release", "5" }, 2, "--release" },
        { "gain with auto-gain", writeGood, { "@good.wav", "-o", "@out.wav", "--gain", "3", "--auto-gain", "on" }, 2, "--gain: needs --auto-gain off" },
        { "auto-gain neither on nor off", writeGood, { "@good.wav", "-o", "@out.wav", "--auto-gain", "maybe" }, 2, "--auto-gain: 'maybe'" },
        { "dither word length", writeGood, { "@good.wav", "-o", "@out.wav", "--dither", "17" }, 2, "--dither: 17" },
        { "dither longer than the words", writeGood, { "@good.wav", "-o", "@out.wav", "--dither", "24", "--bits", "16" }, 2,
          "--dither: 24-bit dither does not match the 16-bit words" },
        { "dither shorter than the words", writeGood, { "@good.wav", "-o", "@out.wav", "--dither", "16", "--bits", "24" }, 2,
          "--dither: 16-bit dither does not match the 24-bit words" },
        { "dither into float", writeGood, { "@good.wav", "-o", "@out.wav", "--dither", "--bits", "32" }, 2, "--dither: the output is written as float" },
        { "dither auto into a float input's words", [] (TempFolder& t) { writeAudio (t["float.wav"], sine (1, 100, 44100.0, 440.0, 0.5f), 44100.0, 32); },
          { "@float.wav", "-o", "@out.wav", "--dither", "auto" }, 2, "out.wav: --dither: the output is written as float" },
        { "bits the format lacks", writeGood, { "@good.wav", "-o", "@out.flac", "--bits", "32" }, 2, "--bits: FLAC files take 16, 24" },
        { "unknown option", writeGood, { "@good.wav", "-o", "@out.wav", "--loudness", "9" }, 2, "--loudness" },
        { "no output", writeGood, { "@good.wav" }, 2, "--output" },
        { "no input", writeGood, { "-o", "@out.wav" }, 2, "no input files" },
        { "demo with inputs", writeGood, { "--demo", "@good.wav", "-o", "@out.wav" }, 2, "--demo" },
        { "several inputs, output a file", [writeGood] (TempFolder& t) { writeGood (t); t["out.wav"].replaceWithText ("x"); },
          { "@good.wav", "@good.wav", "-o", "@out.wav" }, 2, "several inputs need a folder" },
        { "several inputs, output named like a file", writeGood, { "@good.wav", "@good.wav", "-o", "@x.wav" }, 2,
          "--output: " },
        { "several inputs, plot named like a file", writeGood, { "@good.wav", "@good.wav", "-o", "@outs", "--plot", "@x.png" }, 2,
          "--plot: " },
        { "two inputs onto one output", [writeGood] (TempFolder& t) { writeGood (t); t["a"].createDirectory(); t["b"].createDirectory();
                                                                     // The two inputs share the name x.wav but sit in
                                                                     // different folders, so both would map onto the same
                                                                     // outs/x.wav.
                                                                     writeAudio (t["a/x.wav"], sine (1, 100, 8000.0, 50.0, 0.1f), 8000.0, 16);
                                                                     writeAudio (t["b/x.wav"], sine (1, 100, 8000.0, 50.0, 0.1f), 8000.0, 16); },
          { "@a/x.wav", "@b/x.wav", "-o", "@outs" }, 1, "x.wav: two results would be written" },
    };

    // Each case gets its own fresh folder, so files set up by one case cannot affect another.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder tmp;
        c.setUp (tmp);
        // Names and file contents are recorded before the run, so the checks afterwards can show
        // that nothing was created, removed or rewritten.
        const auto before = tmp.names();
        std::map<juce::String, juce::String> contents;
        // Only files have their contents recorded. Folders such as "sub", "a" and "b" are compared
        // by name alone.
        for (const auto& name : before)
            if (tmp[name.toRawUTF8()].existsAsFile())
                contents[name] = tmp[name.toRawUTF8()].loadFileAsString();

        std::vector<std::string> args;
        for (const auto& a : c.args)
            args.push_back (a[0] == '@' ? tmp.path (a.c_str() + 1) : a);
        const auto result = runCli (args);

        EXPECT_EQ (result.exitCode, c.exitCode) << result.err;
        // The expected text is only a fragment, found anywhere in stderr.
        EXPECT_NE (result.err.find (c.message), std::string::npos) << result.err;
        // rfind with position 0 matches only at the very start, so stderr must begin with the
        // program's name.
        EXPECT_EQ (result.err.rfind ("veltrane-render: ", 0), 0u) << result.err;
        // Exactly one newline in stderr means the whole failure is a single line.
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // Nothing may go to stdout on failure, not even a partial report.
        EXPECT_TRUE (result.out.empty()) << result.out;
        // Nothing new, and nothing changed.
        EXPECT_EQ (tmp.names(), before) << tmp.names().joinIntoString (", ");
        for (const auto& [name, text] : contents)
            EXPECT_EQ (tmp[name.toRawUTF8()].loadFileAsString(), text) << name;
    }
}

// ---------------------------------------------------------------------------
// Several files, the report and the program itself.

TEST (RenderBatch, SeveralInputsGoIntoAFolderWithAJsonReport)
{
    TempFolder tmp;
    // The 0.99 sine against a -3 dB threshold is set up for the reduction checks further down.
    writeAudio (tmp["one.wav"], sine (2, 44100, 44100.0, 220.0, 0.99f), 44100.0, 24);
    writeAudio (tmp["two.aiff"], sine (1, 22050, 22050.0, 330.0, 0.5f), 22050.0, 16);

    // Two inputs with different channel counts and rates go into one folder as FLAC, with a JSON
    // report and plots in a second folder. Each output keeps the input's stem and takes the
    // format's extension.
    const auto result = runCli ({ tmp.path ("one.wav"), tmp.path ("two.aiff"), "-o", tmp.path ("out"), "--format", "flac",
                                  "--json", "--threshold", "-3", "--plot", tmp.path ("plots") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (tmp["out/one.flac"].existsAsFile());
    EXPECT_TRUE (tmp["out/two.flac"].existsAsFile());
    EXPECT_TRUE (tmp["plots/one.png"].existsAsFile());
    EXPECT_TRUE (tmp["plots/two.png"].existsAsFile());

    // stdout must hold only the JSON array, because it is parsed whole.
    const auto json = juce::JSON::parse (juce::String (result.out));
    ASSERT_TRUE (json.isArray()) << result.out;
    ASSERT_EQ (json.size(), 2);
    // Every numeric field is a string made only of digits, minus signs and points, so no "inf",
    // "nan" or exponent may appear in it.
    for (const char* key : { "input_i", "input_tp", "input_lra", "input_thresh", "output_i", "output_tp", "output_lra",
                             "output_thresh", "input_sample_peak", "output_sample_peak", "max_gain_reduction", "latency_samples" })
        for (int i = 0; i < 2; ++i)
        {
            const auto value = json[i].getProperty (juce::Identifier (key), juce::var());
            ASSERT_TRUE (value.isString()) << key;
            EXPECT_TRUE (value.toString().containsOnly ("-.0123456789")) << key << " = " << value.toString();
        }
    // A 0.99 sine against a -3 dB threshold and a -0.1 dB ceiling: the
    // peaks come down by 2.9 dB (a little more between them, where the
    // pre-stage's envelope still rises while the limiter's gain holds), and
    // the output peaks at the ceiling.
    const double reduction = json[0]["max_gain_reduction"].toString().getDoubleValue();
    EXPECT_GT (reduction, 2.85);
    EXPECT_LT (reduction, 3.6);
    EXPECT_NEAR (json[0]["output_sample_peak"].toString().getDoubleValue(), -0.1, 0.1);
    EXPECT_NEAR (json[0]["input_sample_peak"].toString().getDoubleValue(), gainToDb (0.99), 0.05);
    // two.aiff runs at 22050 Hz: 2·(int)(22050·0.005/2) = 2·(int)55.125 = 110 samples.
    EXPECT_EQ (json[1]["latency_samples"].toString(), "110");
    // output_file is the full path of the file written.
    EXPECT_EQ (json[1]["output_file"].toString(), tmp["out/two.flac"].getFullPathName());

    // Again without --force: the first output already exists, nothing is
    // touched; with --force both are replaced.
    const auto again = runCli ({ tmp.path ("one.wav"), tmp.path ("two.aiff"), "-o", tmp.path ("out"), "--format", "flac", "-q" });
    // Exit code 1 with nothing touched: the outputs from the first run still exist and --force is
    // absent.
    EXPECT_EQ (again.exitCode, 1);
    const auto forced = runCli ({ tmp.path ("one.wav"), tmp.path ("two.aiff"), "-o", tmp.path ("out"), "--format", "flac", "-q", "--force" });
    // With --force the same run succeeds and replaces both outputs.
    EXPECT_EQ (forced.exitCode, 0) << forced.err;
}

TEST (RenderBatch, HumanReportShowsBeforeAndAfter)
{
    TempFolder tmp;
    // Faded in: a sine that starts at full swing rings over its amplitude
    // when reconstructed from the silence before it.
    auto faded = sine (2, 44100, 44100.0, 220.0, 0.99f);
    // The first 441 samples, 10 ms at 44.1 kHz, ramp up from silence.
    faded.applyGainRamp (0, 441, 0.0f, 1.0f);
    writeAudio (tmp["in.wav"], faded, 44100.0, 24);
    const auto result = runCli ({ tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--threshold", "-6" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // These are the labels the human report must contain. "220 samples" is the 44.1 kHz latency
    // from the formula above, together with the label's padding.
    for (const char* text : { "Integrated", "Loudness range", "Sample peak L", "Sample peak R", "True peak L", "True peak R",
                              "Largest gain reduction", "Latency trimmed        220 samples", "threshold -6.0 dB" })
        EXPECT_NE (result.out.find (text), std::string::npos) << text << "\n" << result.out;

    // --force is needed because out.wav exists from the run above. --quiet must then leave both
    // streams empty on success.
    const auto quiet = runCli ({ tmp.path ("in.wav"), "-o", tmp.path ("out.wav"), "--force", "--quiet" });
    EXPECT_EQ (quiet.exitCode, 0);
    EXPECT_TRUE (quiet.out.empty() && quiet.err.empty());
}

TEST (RenderProgram, DemoWritesAudioPlotAndExitCodes)
{
    TempFolder tmp;
    // Starts the built binary through juce::ChildProcess, collecting stdout and stderr together.
    // It returns -1 if the process cannot start; otherwise it reads all output, waits up to 60 s
    // and returns the exit code.
    auto run = [] (const juce::StringArray& args, juce::String& output)
    {
        juce::ChildProcess process;
        juce::StringArray command { VELTRANE_RENDER_BINARY };
        command.addArray (args);
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return -1;
        output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        return (int) process.getExitCode();
    };

    juce::String output;
    // The demo needs no input file; it writes both the audio and the plot.
    EXPECT_EQ (run ({ "--demo", "-o", tmp.path ("demo.wav"), "--plot", tmp.path ("demo.png") }, output), 0) << output;
    EXPECT_TRUE (output.contains ("Largest gain reduction")) << output;

    double rate = 0.0;
    const auto demo = readAudio (tmp["demo.wav"], &rate);
    EXPECT_EQ (demo.getNumChannels(), 2);
    // The demo's length must be about ten seconds at whatever rate the file records.
    EXPECT_NEAR (demo.getNumSamples() / rate, 10.0, 0.5);
    const auto plot = juce::ImageFileFormat::loadFrom (tmp["demo.png"]);
    // The PNG must load at 1600 × 900.
    EXPECT_EQ (plot.getWidth(), 1600);
    EXPECT_EQ (plot.getHeight(), 900);

    // output is overwritten by each run, so each check reads only the latest run's text.
    EXPECT_EQ (run ({ tmp.path ("missing.wav"), "-o", tmp.path ("x.wav") }, output), 1);
    EXPECT_TRUE (output.contains ("missing.wav: no such file")) << output;
    // An out-of-range threshold gives exit code 2 even with --demo.
    EXPECT_EQ (run ({ "--threshold", "-99", "--demo" }, output), 2);
    EXPECT_EQ (run ({ "--version" }, output), 0);
    EXPECT_TRUE (output.startsWith ("veltrane-render ")) << output;
    // The failed run with a missing input left no x.wav behind.
    EXPECT_FALSE (tmp["x.wav"].exists());
}

// ---------------------------------------------------------------------------
// Formats through libsndfile.

TEST (RenderFormats, ReadsEveryEncodingItClaims)
{
    struct Case
    {
        const char* name;
        int format;
        double rate;
        double tolerance;   // largest difference from the signal written, after rendering
    };
    const Case cases[] {
        { "pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100.0, 1.0 / 16384 },
        { "pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100.0, 1e-6 },
        { "pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100.0, 1e-6 },
        { "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100.0, 1e-6 },
        { "double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 44100.0, 1e-6 },
        { "alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000.0, 0.02 },
        { "ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000.0, 0.02 },
        { "extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000.0, 1e-6 },
        { "long.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 48000.0, 1e-6 },
        { "long.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 48000.0, 1e-6 },
        { "plain.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100.0, 1.0 / 16384 },
        { "float.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 44100.0, 1e-6 },
        { "apple.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 44100.0, 1e-6 },
        { "lossless.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000.0, 1e-6 },
        // Lossy codecs: only that the audio arrives whole, at about its level.
        { "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100.0, 0.1 },
        { "opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000.0, 0.1 },
        { "layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100.0, 0.1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder tmp;
        // The length equals the rate, so each signal is one second long.
        const int length = (int) c.rate;   // one second
        const auto signal = sine (2, length, c.rate, 441.0, 0.25f);
        writeEncoded (tmp[c.name], signal, c.rate, c.format);

        std::string error;
        auto input = openAudioFile (tmp[c.name], error);
        ASSERT_NE (input, nullptr) << error;
        // A tolerance of 0.1 or more is what marks a case as lossy.
        const bool lossy = c.tolerance >= 0.1;
        if (! lossy)
        {
            // Only lossless encodings must report the exact length. Lossy decoders may add or drop
            // samples, so for them length is checked against the 5% window below.
            EXPECT_EQ (input->getLengthInSamples(), length);
        }

        // Rendered at unity: the output is the input, word for word.
        const auto result = runCli ({ tmp.path (c.name), "-o", tmp.path ("out.wav"), "--bits", "32", "--json" });
        ASSERT_EQ (result.exitCode, 0) << result.err;
        const auto output = readAudio (tmp["out.wav"]);
        // In every case, lossy too, the output is exactly as long as the input the reader reports.
        ASSERT_EQ (output.getNumSamples(), input->getLengthInSamples());
        if (lossy)
        {
            EXPECT_NEAR (output.getNumSamples(), length, 0.05 * length);
            // The RMS of a sine of amplitude 0.25 is 0.25/√2 ≈ 0.177, and 0.02 allows for codec
            // error.
            EXPECT_NEAR (output.getRMSLevel (0, 0, output.getNumSamples()), 0.25f / std::sqrt (2.0f), 0.02f);
            continue;
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_NEAR (output.getSample (ch, i), signal.getSample (ch, i), c.tolerance) << "channel " << ch << " sample " << i;
    }
}

TEST (RenderFormats, EachOutputFormatKeepsTheAudioAndTheTagsItHasRoomFor)
{
    TempFolder tmp;
    const auto signal = sine (2, 20000, 48000.0, 997.0, 0.5f);
    // The tags are written into the input and then looked up by the same ids in each output.
    const std::map<int, std::string> tags { { SF_STR_TITLE, "Night Drive" }, { SF_STR_ARTIST, "Ulvo Test" },
                                            { SF_STR_ALBUM, "Masters" }, { SF_STR_DATE, "2024-05-01" },
                                            { SF_STR_COMMENT, "final mix" } };
    SF_BROADCAST_INFO bext {};
    std::strcpy (bext.description, "Reel 4, take 2");
    std::strcpy (bext.originator, "Studio B");
    // 48000·3600 = 172,800,000 samples, one hour at 48 kHz, which fits in the 32-bit low half.
    bext.time_reference_low = 48000u * 3600u;
    bext.version = 2;
    bext.loudness_value = -2300;   // the input's loudness: no longer true after limiting
    writeEncoded (tmp["in.wav"], signal, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24, tags, &bext);

    struct Case
    {
        const char* name;
        std::vector<int> carried;   // the tags the format holds
        bool broadcast;
    };
    const std::vector<int> all { SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM, SF_STR_DATE, SF_STR_COMMENT };
    // Only the WAV and RF64 outputs must keep the broadcast chunk. W64 keeps no tags at all, and
    // AIFF keeps just three.
    const Case cases[] {
        { "out.wav", all, true },
        { "out.rf64", all, true },
        { "out.w64", {}, false },
        { "out.aiff", { SF_STR_TITLE, SF_STR_ARTIST, SF_STR_COMMENT }, false },
        { "out.caf", all, false },
        { "out.flac", all, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // No --bits is given, so each output takes its word length from the 24-bit input.
        const auto result = runCli ({ tmp.path ("in.wav"), "-o", tmp.path (c.name), "-q" });
        ASSERT_EQ (result.exitCode, 0) << result.err;

        SF_INFO info {};
        SNDFILE* sf = sf_open (tmp.path (c.name).c_str(), SFM_READ, &info);
        ASSERT_NE (sf, nullptr) << sf_strerror (nullptr);
        EXPECT_EQ (info.frames, signal.getNumSamples());
        // The subtype must be 24-bit PCM, following the 24-bit input.
        EXPECT_EQ (info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
        for (int id : c.carried)
        {
            const char* text = sf_get_string (sf, id);
            // A missing tag compares as "(none)", so the failure names what is absent instead of
            // passing a null to STREQ.
            EXPECT_STREQ (text != nullptr ? text : "(none)", tags.at (id).c_str()) << "tag " << id;
        }
        SF_BROADCAST_INFO got {};
        // sf_command gives SF_TRUE only when the file holds a broadcast chunk.
        const bool hasBext = sf_command (sf, SFC_GET_BROADCAST_INFO, &got, (int) sizeof (got)) == SF_TRUE;
        EXPECT_EQ (hasBext, c.broadcast);
        if (hasBext)
        {
            EXPECT_STREQ (got.description, bext.description);
            EXPECT_STREQ (got.originator, bext.originator);
            EXPECT_EQ (got.time_reference_low, bext.time_reference_low);   // still lines up with the input
            // The input's loudness no longer holds after limiting, so the output records 0 for it.
            EXPECT_EQ (got.loudness_value, 0);
        }
        sf_close (sf);

        const auto output = readAudio (tmp[c.name]);
        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (1, i), signal.getSample (1, i), 1.0 / (1 << 22)) << i;
    }
    // Only the plain WAV header, unless the file outgrows it.
    juce::MemoryBlock head;
    tmp["out.wav"].loadFileAsData (head);
    // For a file this small the header must begin "RIFF" rather than the RF64 form.
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) head.getData(), 4), "RIFF");
}

// ---------------------------------------------------------------------------
// What the report says is what the file holds.

TEST (RenderReportTruth, ClippingIsCountedAndThePeaksAreThoseWritten)
{
    TempFolder tmp;
    // A 16-bit file: silence and one full-scale click.
    juce::AudioBuffer<float> click (2, 44100);
    click.clear();
    // 32767/32768 is the largest positive 16-bit word, so the click sits at full scale in both
    // channels.
    click.setSample (0, 20000, 32767.0f / 32768.0f);
    click.setSample (1, 20000, 32767.0f / 32768.0f);
    writeAudio (tmp["click.wav"], click, 44100.0, 16);
    // Faded in, so that its reconstruction does not ring over the ceiling
    // where it starts.
    auto loud = sine (2, 44100, 44100.0, 220.0, 0.7f);
    // The ramp covers the first 441 samples, as in the human-report test.
    loud.applyGainRamp (0, 441, 0.0f, 1.0f);
    writeAudio (tmp["loud.wav"], loud, 44100.0, 24);

    struct Case
    {
        const char* input;
        std::vector<std::string> options;
        bool clips;
        const char* settingsText;      // in the settings line
        const char* notInSettings;
        bool overCeiling;              // the click leaks over the ceiling, which is warned of too
    };
    const Case cases[] {
        { "click.wav", { "-t", "-20" }, true, "ceiling -0.1 dB", "no ceiling", true },
        { "loud.wav", { "--auto-gain", "off", "--gain", "20" }, true, "no ceiling (peaks at +19.9 dB)", "ceiling -0.1", false },
        { "loud.wav", { "-t", "-3" }, false, "ceiling -0.1 dB", "no ceiling", false },
    };
    for (const auto& c : cases)
    {
        // The trace names the input and the case's first option.
        SCOPED_TRACE (c.input + (" " + c.options[0]));
        // --force is used because each case rewrites the same out.wav.
        std::vector<std::string> args { tmp.path (c.input), "-o", tmp.path ("out.wav"), "--force", "--json" };
        args.insert (args.end(), c.options.begin(), c.options.end());
        const auto json = runCli (args);
        ASSERT_EQ (json.exitCode, 0) << json.err;
        // The JSON is an array with one report per input, so [0] is the only one.
        const auto report = juce::JSON::parse (juce::String (json.out))[0];

        // The peak reported is the peak of the file, word for word.
        const auto written = readAudio (tmp["out.wav"]);
        const double filePeakDb = gainToDb (written.getMagnitude (0, written.getNumSamples()));
        // The reported output peak must match the peak read back from the file within 0.005 dB,
        // and may never exceed 0 dBFS.
        EXPECT_NEAR (report["output_sample_peak"].toString().getDoubleValue(), filePeakDb, 0.005);
        EXPECT_LE (report["output_sample_peak"].toString().getDoubleValue(), 0.0);

        const auto clipped = report["clipped_samples"].toString().getLargeIntValue();
        const auto warnings = report["warnings"];
        if (c.clips)
        {
            EXPECT_GT (clipped, 0);
            // A click that leaks over the ceiling adds a second warning line. Otherwise clipping
            // gives exactly one.
            const int lines = c.overCeiling ? 2 : 1;
            EXPECT_EQ (std::count (json.err.begin(), json.err.end(), '\n'), lines) << json.err;
            // The warning names the output path and the count. The noun is singular only for
            // exactly one sample.
            EXPECT_NE (json.err.find ("warning: " + tmp.path ("out.wav") + ": " + std::to_string (clipped)
                                      + (clipped == 1 ? " sample" : " samples") + " beyond full scale, clipped to it"),
                       std::string::npos) << json.err;
            // The JSON must hold as many warnings as stderr has lines.
            ASSERT_EQ (warnings.size(), lines);
            if (c.overCeiling)
            {
                EXPECT_TRUE (warnings[1].toString().contains ("over the ceiling")) << warnings[1].toString();
            }
        }
        else
        {
            EXPECT_EQ (clipped, 0);
            EXPECT_TRUE (json.err.empty()) << json.err;
            EXPECT_EQ (warnings.size(), 0);
        }

        // The same arguments without --json give the human report, whose settings line is checked
        // below.
        auto human = args;
        human.erase (std::find (human.begin(), human.end(), "--json"));
        const auto text = runCli (human);
        EXPECT_NE (text.out.find (c.settingsText), std::string::npos) << text.out;
        EXPECT_EQ (text.out.find (c.notInSettings), std::string::npos) << text.out;
    }
}

TEST (RenderReportTruth, AbsurdInputSamplesAreNamedAndDoNotSilenceTheRest)
{
    TempFolder tmp;
    // Three seconds of sine, with one absurd sample placed at the start of the second second in
    // channel 0.
    auto audio = sine (2, 3 * 44100, 44100.0, 220.0, 0.5f);
    audio.setSample (0, 44100, 1e30f);
    writeAudio (tmp["blown.wav"], audio, 44100.0, 32);

    const auto result = runCli ({ tmp.path ("blown.wav"), "-o", tmp.path ("out.wav"), "--json" });
    // Exit code 0: a finite but absurd value only warns, unlike NaN or infinity, which fail the
    // run.
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NE (result.err.find ("warning: " + tmp.path ("blown.wav") + ": 1 sample lies beyond +60 dBFS"), std::string::npos)
        << result.err;
    // The one sample held at +60 dBFS leaks over the ceiling in sample-peak
    // mode, which the second warning says.
    EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 2) << result.err;
    EXPECT_NE (result.err.find ("one-sample peaks"), std::string::npos) << result.err;
    const auto report = juce::JSON::parse (juce::String (result.out))[0];
    // The report counts the sample beyond +60 dBFS as the string "1".
    EXPECT_EQ (report["input_samples_above_60_dbfs"].toString(), "1");

    // The last second sounds as the first did.
    const auto output = readAudio (tmp["out.wav"]);
    // Channel 1 is the one measured. With stereo link on by default, the spike in channel 0 also
    // drives channel 1's gain, so equal levels in the first and last seconds show the gain
    // recovered.
    const float before = output.getRMSLevel (1, 0, 44100);
    const float after = output.getRMSLevel (1, 2 * 44100, 44100);
    EXPECT_NEAR (gainToDb (after), gainToDb (before), 1.0);
}

TEST (RenderDither, TheDitherMatchesTheWordsWritten)
{
    TempFolder tmp;
    writeAudio (tmp["in24.wav"], sine (2, 4410, 44100.0, 440.0, 0.5f), 44100.0, 24);
    writeAudio (tmp["in16.wav"], sine (2, 4410, 44100.0, 440.0, 0.5f), 44100.0, 16);
    struct Case
    {
        const char* input;
        std::vector<std::string> options;
        int bits;
        const char* dither;
    };
    // A bare --dither follows the output words, and auto on a 16-bit input gives 16-bit dither. A
    // word length given with --dither sets the words written, and 20-bit dither goes into 24-bit
    // words.
    const Case cases[] {
        { "in24.wav", { "--dither" }, 24, "dither 24 bit" },
        { "in16.wav", { "--dither", "auto" }, 16, "dither 16 bit" },
        { "in24.wav", { "--dither", "--bits", "16" }, 16, "dither 16 bit" },
        { "in24.wav", { "--dither", "16" }, 16, "dither 16 bit" },        // the dither sets the words
        { "in16.wav", { "--dither", "20" }, 24, "dither 20 bit" },        // 20 bits go into 24-bit words
        { "in24.wav", { "--dither", "24", "--bits", "24" }, 24, "dither 24 bit" },
        { "in24.wav", { "--dither", "off", "--bits", "16" }, 16, "dither off" },
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args { tmp.path (c.input) };
        args.insert (args.end(), c.options.begin(), c.options.end());
        // The options come first, then the output and --force, which is needed because every case
        // rewrites out.wav.
        for (const auto& a : { std::string ("-o"), tmp.path ("out.wav"), std::string ("--force") })
            args.push_back (a);
        SCOPED_TRACE (c.input + (" " + c.options[0]) + (c.options.size() > 1 ? " " + c.options[1] : std::string()));
        const auto result = runCli (args);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        // The human report names the dither used.
        EXPECT_NE (result.out.find (c.dither), std::string::npos) << result.out;
        std::string error;
        // The file's word length must match the case's bits.
        EXPECT_EQ (openAudioFile (tmp["out.wav"], error)->getBitsPerSample(), c.bits);
    }
}

// ---------------------------------------------------------------------------
// Batches and signals.

TEST (RenderBatch, OneBadFileCostsOnlyItsOwnOutput)
{
    TempFolder tmp;
    writeAudio (tmp["one.wav"], sine (2, 4410, 44100.0, 220.0, 0.5f), 44100.0, 24);
    writeAudio (tmp["two.flac"], sine (1, 4410, 44100.0, 330.0, 0.5f), 44100.0, 16);
    tmp["text.wav"].replaceWithText ("just some words");
    writeEncoded (tmp["three.mp3"], sine (2, 4410, 44100.0, 440.0, 0.5f), 44100.0, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);

    const auto result = runCli ({ tmp.path ("one.wav"), tmp.path ("missing.wav"), tmp.path ("text.wav"), tmp.path ("two.flac"),
                                  tmp.path ("three.mp3"), "-o", tmp.path ("out"), "--json" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (tmp["out/one.wav"].existsAsFile());
    EXPECT_TRUE (tmp["out/two.flac"].existsAsFile());
    EXPECT_TRUE (tmp["out/three.wav"].existsAsFile());   // MP3 is only read
    EXPECT_EQ (tmp["out"].getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 3);   // nothing hidden either
    EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 2) << result.err;

    const auto json = juce::JSON::parse (juce::String (result.out));
    ASSERT_TRUE (json.isArray()) << result.out;
    ASSERT_EQ (json.size(), 5);
    const char* names[] { "one.wav", "missing.wav", "text.wav", "two.flac", "three.mp3" };
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (names[i]);
        EXPECT_EQ (json[i]["input_file"].toString(), tmp[names[i]].getFullPathName());
        const bool bad = i == 1 || i == 2;
        EXPECT_EQ (json[i].hasProperty ("error"), bad);
        EXPECT_EQ (json[i].hasProperty ("output_i"), ! bad);
        if (bad)
        {
            EXPECT_NE (result.err.find (json[i]["error"].toString().toStdString()), std::string::npos) << result.err;
        }
    }
    // One input gives the same shape: an array of one.
    const auto single = runCli ({ tmp.path ("one.wav"), "-o", tmp.path ("single.wav"), "--json" });
    EXPECT_TRUE (juce::JSON::parse (juce::String (single.out)).isArray()) << single.out;
}

namespace
{
// pid is -1 when the child could not be started.
struct Child
{
    pid_t pid = -1;
};

// The program itself, as a process of its own with its output in files.
Child startRenderer (const std::vector<std::string>& args, const TempFolder& logs)
{
    // The child's stdout and stderr go to files in the log folder. Each start truncates them, so
    // stderr.txt always holds the latest run only.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, logs.path ("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, logs.path ("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all { VELTRANE_RENDER_BINARY };
    all.insert (all.end(), args.begin(), args.end());
    // argv points into the strings held by all, which live until posix_spawn returns.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    Child child;
    // posix_spawn runs argv[0] as a path without searching PATH, and it passes the test's own
    // environment.
    if (posix_spawn (&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    return child;
}

// Waits until the folder holds a hidden temporary (the render is under way).
bool waitForTemporary (const juce::File& folder)
{
    // Polls up to 2000 times, 5 ms apart, for about 10 s. Only a non-empty temporary counts, as
    // proof that audio is being written.
    for (int i = 0; i < 2000; ++i)
    {
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, ".*.part"))
            if (f.getSize() > 0)
                return true;
        juce::Thread::sleep (5);
    }
    return false;
}

int hiddenTemporaries (const juce::File& folder)
{
    // Counts every hidden ".part" file, whatever its size.
    return folder.findChildFiles (juce::File::findFiles, false, ".*.part").size();
}
}

TEST (RenderProgram, SignalsLeaveNoTemporaryAndStaleOnesAreCleared)
{
    TempFolder tmp;
    // Twenty minutes of silence: a tiny FLAC that takes the renderer a few
    // seconds, plenty of time to be interrupted.
    {
        // 1200 writes of one second each give 52,920,000 frames of mono 16-bit silence.
        SF_INFO info {};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* sf = sf_open (tmp.path ("long.flac").c_str(), SFM_WRITE, &info);
        ASSERT_NE (sf, nullptr);
        const std::vector<float> second (44100, 0.0f);
        for (int s = 0; s < 20 * 60; ++s)
            sf_writef_float (sf, second.data(), 44100);
        sf_close (sf);
    }
    tmp["out"].createDirectory();
    // The output goes into its own folder, so the checks below can count what is left there.
    const std::vector<std::string> render { tmp.path ("long.flac"), "-o", tmp.path ("out/long.flac"), "--force" };

    // Each catchable signal must end in a normal exit with code 1 and "interrupted" on stderr,
    // leaving the output folder empty.
    for (int sig : { SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGPIPE })
    {
        SCOPED_TRACE (strsignal (sig));
        const auto child = startRenderer (render, tmp);
        ASSERT_GT (child.pid, 0);
        // The signal is sent only once a non-empty temporary exists, so it lands mid-render.
        ASSERT_TRUE (waitForTemporary (tmp["out"]));
        ::kill (child.pid, sig);
        int status = 0;
        ASSERT_EQ (::waitpid (child.pid, &status, 0), child.pid);
        // WIFEXITED means the program exited by itself and was not killed; otherwise the failure
        // shows which signal ended it.
        ASSERT_TRUE (WIFEXITED (status)) << "killed by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
        EXPECT_EQ (WEXITSTATUS (status), 1);
        EXPECT_TRUE (tmp["stderr.txt"].loadFileAsString().contains ("interrupted")) << tmp["stderr.txt"].loadFileAsString();
        // On failure, the first file left behind is named.
        EXPECT_EQ (tmp["out"].getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0)
            << tmp["out"].findChildFiles (juce::File::findFiles, false)[0].getFileName();
    }

    // A kill that cannot be caught leaves the temporary...
    const auto child = startRenderer (render, tmp);
    ASSERT_GT (child.pid, 0);
    ASSERT_TRUE (waitForTemporary (tmp["out"]));
    ::kill (child.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ (::waitpid (child.pid, &status, 0), child.pid);
    // SIGKILL cannot be caught, so exactly one temporary remains.
    ASSERT_EQ (hiddenTemporaries (tmp["out"]), 1);

    // ...which the next run into the folder removes, while a temporary that
    // a live run holds, and files not of this naming, stay.
    const auto held = tmp["out/.other.wav.0123abcd.part"];
    // Each look-alike misses the form: ".notes.part" lacks the middle parts, ".x.wav.nothex.part"
    // has a non-hex part, and "song.wav.12ab.part" is not hidden.
    const auto lookalikes = { tmp["out/.notes.part"], tmp["out/.x.wav.nothex.part"], tmp["out/song.wav.12ab.part"] };
    held.replaceWithText ("being written");
    for (const auto& f : lookalikes)
        f.replaceWithText ("not ours");
    const int fd = ::open (held.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (fd, 0);
    // LOCK_NB makes the test fail at once instead of blocking if the lock cannot be taken.
    ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);

    writeAudio (tmp["short.wav"], sine (1, 1000, 44100.0, 440.0, 0.5f), 44100.0, 16);
    const auto next = runCli ({ tmp.path ("short.wav"), "-o", tmp.path ("out/short.wav") });
    EXPECT_EQ (next.exitCode, 0) << next.err;
    // The stale temporary from the killed run is removed, and the run warns of it.
    EXPECT_NE (next.err.find ("left by an earlier run that was stopped"), std::string::npos) << next.err;
    // Three remain: the held one plus the two hidden look-alikes. "song.wav.12ab.part" does not
    // match ".*.part", so it is not counted.
    EXPECT_EQ (hiddenTemporaries (tmp["out"]), 3);   // the held one and two look-alikes
    EXPECT_TRUE (held.existsAsFile());
    for (const auto& f : lookalikes)
        EXPECT_TRUE (f.existsAsFile()) << f.getFileName();
    ::close (fd);
}

// Closes the warning suppression opened at the top of the file.
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
