/*
 * Tests LimiterFilter from outside, through its index-based parameter calls, its saved state and
 * the audio it returns. Most tests build a processor, call prepareToPlay, write parameters by
 * table index and pass signals through it in blocks with the shared render helper, then check the
 * output sample by sample. limiterOnly is the common starting point: it bypasses the pre-stage and
 * fixes the output gain at unity, so what comes out is the limiter's work alone. The auto-gain
 * tests depend on order: a write may leave a gain change pending until announcePendingChanges
 * runs, or until the message thread picks it up. The thread tests write parameters from a second
 * thread while audio or preparation runs on this one.
 */
#include "processor/LimiterFilter.h"
#include "compressor/CompressorFilter.h"

#include "tests/support/LimiterRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

// The index-based parameter calls used throughout (getNumParameters, getParameterName,
// setParameter and the like) are deprecated in JUCE, so those warnings are silenced up to the
// matching END at the bottom.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
// Runs a signal through a processor in blocks, one or two channels.
std::vector<std::vector<float>> render (LimiterFilter& p, const std::vector<std::vector<float>>& in, int blockSize = 512)
{
    // Forwards to the shared helper and gives it a default of 512 samples per block, so tests that
    // don't care about block size can leave it out.
    return limiterrun::render (p, in, blockSize);
}

// The limiter alone: the pre-stage bypassed, unity output gain (auto-gain
// off, so a threshold written later leaves it there).
std::unique_ptr<LimiterFilter> limiterOnly (double rate = 44100.0)
{
    // A fresh processor, so each test starts from the defaults rather than from another test's
    // settings.
    auto p = std::make_unique<LimiterFilter>();
    // Compressor parameter 13 at 1.0 bypasses the pre-stage; the arithmetic test sets it the same
    // way for its pre-stage-off cases.
    p->getCompressor().setParameter (13, 1.0f);
    p->prepareToPlay (rate, 512);
    // Auto-gain is switched off before the gain is written, so later threshold or ceiling writes
    // can't move the gain away from unity.
    p->setParameter (LimiterFilter::autoGainIndex, 0.0f);
    // Gain 1/3 is unity: 10^(1.5 * 1/3 - 0.5) = 10^0 = 1, the same formula
    // SineAtTwiceTheThresholdComesOutAtTheThresholdTimesGain uses for gainLinear.
    p->setParameter (LimiterFilter::gainIndex, 1.0f / 3.0f);
    return p;
}

// The threshold parameter holds -log10 of the linear level, so the level is read back as
// 10^(-value). For example, 0.25 gives about 0.602, and the value 0.5 written elsewhere stands for
// 10^-0.5, or -10 dB.
float thresholdValueFor (float linear) { return -std::log10 (linear); }

// Takes the peak from index from onward, so the onset and the latency can be skipped. If every
// sample from there is zero, log10(0) makes the result -inf.
float peakDb (const std::vector<float>& samples, size_t from)
{
    float peak = 0.0f;
    for (size_t i = from; i < samples.size(); ++i)
        peak = std::max (peak, std::abs (samples[i]));
    return 20.0f * std::log10 (peak);
}

// Records what the processor tells a host, and on which thread.
struct HostRecorder : juce::AudioProcessorListener
{
    // onMessageThread is captured when the call arrives, so a test can tell on which thread the
    // host was told.
    struct Event { int index; float value; bool onMessageThread; };
    std::vector<Event> events;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // existsAndIsCurrentThread is false on a plain std::thread, so an announcement made from
        // the audio thread would show up here as false.
        events.push_back ({ index, value, juce::MessageManager::existsAndIsCurrentThread() });
    }
    // Only parameter changes are recorded; general change notices are dropped.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

namespace juce
{
// Declared here so a test can pump the message queue by hand without running a message loop. The
// wait loop treats a false return as nothing dispatched and sleeps for a millisecond before trying
// again.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

TEST (LimiterParameters, FreshProcessorReportsItsTable)
{
    LimiterFilter p;
    struct Row { int index; const char* name; float value; const char* text; };
    // Each value is both the current value and the default value. A null text means the text isn't
    // compared in the loop; the threshold, release and ceiling texts are checked after it.
    const Row rows[] = {
        { 0, "Threshold", 0.005f, nullptr }, { 1, "Gain", 1.0f / 3.0f, "0.33" },
        { 2, "Saturation", 0.0f, "" },      { 3, "SatStrength", 0.0f, "0.00" },
        { 4, "rms", 0.0f, "" },             { 5, "peak", 0.0f, "" },
        { 6, "GR", 1.0f, "" },              { 7, "AutoGain", 1.0f, "" },
        { 8, "dither", 10.0f / 99.0f, "" }, { 9, "RMSleft", 0.0f, "RMS L: -\xe2\x88\x9e dB" },
        { 10, "RMSright", 0.0f, "RMS R: -\xe2\x88\x9e dB" }, { 11, "mode", 0.0f, "" },
        { 12, "wichtig", 0.0f, "" },        { 13, "Attack", 0.5f, "" },
        { 14, "Release", 0.6f, nullptr },   { 15, "Ceiling", 0.005f, nullptr },
        { 16, "Advanced", 0.0f, "" },       { 17, "stereolink", 1.0f, "" },
        { 18, "LookAhead", 0.2f, "" },
    };
    // The table, then the host's Bypass and True Peak (HostParameters.*).
    ASSERT_EQ (p.getNumParameters(), LimiterFilter::numHostParameters);
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        EXPECT_EQ (p.getParameterName (r.index), juce::String (r.name));
        EXPECT_EQ (p.getParameter (r.index), r.value);
        EXPECT_EQ (p.getParameterDefaultValue (r.index), r.value);
        if (r.text != nullptr)
        {
            // The RMS texts contain non-ASCII bytes, so the expected string is decoded as UTF-8
            // instead of being taken as plain characters.
            EXPECT_EQ (p.getParameterText (r.index), juce::String::fromUTF8 (r.text));
        }
    }
    // Threshold and ceiling both default to 0.005 and show two decimals. The expected text is
    // built with the same juce::String constructor instead of being written out.
    EXPECT_EQ (p.getParameterText (0), juce::String (0.005f, 2));
    EXPECT_EQ (p.getParameterText (15), juce::String (0.005f, 2));
    EXPECT_EQ (p.getParameterText (14), "124.6");  // the release knob's time in ms
    // Index numHostParameters is one past the last index. Reading it, like reading index -1, gives
    // an empty name or text and a value of 0 instead of failing.
    EXPECT_EQ (p.getParameterName (LimiterFilter::numHostParameters), "");
    EXPECT_EQ (p.getParameter (LimiterFilter::numHostParameters), 0.0f);
    EXPECT_EQ (p.getParameterText (-1), "");
    EXPECT_EQ (p.getName(), "Veltrane");
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getInputChannelName (1), "2");
    // Even before any prepareToPlay, the latency already reads 220, the figure
    // MaxAndLookaheadAcrossSampleRates expects at 44100 Hz.
    EXPECT_EQ (p.getLatencySamples(), 220);
}

TEST (LimiterParameters, WritesFollowTheirRules)
{
    LimiterFilter p;
    struct Case { int index; float written; float readBack; };
    // All writes go to one processor in this order. Saturation at 0.999 reads 0 and at 1.0 reads
    // 1, and stereolink at 2.0 reads 0, so a flag is on only at exactly 1.0. A look-ahead of 0.1
    // or -5 reads 0.2, the lowest it holds, while 0.5 stays 0.5. Threshold 45.5 and SatStrength -3
    // are stored as written, with no clamping.
    const Case cases[] = {
        { 2, 0.999f, 0.0f }, { 2, 1.0f, 1.0f }, { 7, 0.5f, 0.0f }, { 16, 1.0f, 1.0f },
        { 17, 2.0f, 0.0f },  { 18, 0.1f, 0.2f }, { 18, -5.0f, 0.2f }, { 18, 0.5f, 0.5f },
        { 0, 45.5f, 45.5f }, { 3, -3.0f, -3.0f }, { 8, 0.7f, 0.7f },
    };
    for (const auto& c : cases)
    {
        p.setParameter (c.index, c.written);
        EXPECT_EQ (p.getParameter (c.index), c.readBack) << c.index << " <- " << c.written;
    }
    // A NaN write changes nothing.
    p.setParameter (0, 0.5f);
    p.setParameter (0, std::nanf (""));
    // A NaN write leaves both the value and its text as the earlier 0.5 left them.
    EXPECT_EQ (p.getParameter (0), 0.5f);
    EXPECT_EQ (p.getParameterText (0), "0.50");
    // Writes to indices outside the table are ignored.
    p.setParameter (25, 0.7f);
    // Index 25 lies outside the table, so the write is dropped and the read gives 0.
    EXPECT_EQ (p.getParameter (25), 0.0f);
}

TEST (LimiterParameters, EveryWriteSendsAChangeMessage)
{
    struct Counter : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } counter;
    LimiterFilter p;
    p.addChangeListener (&counter);
    // Writes to index 0, to out-of-range 25 and to -1, and below them a NaN write, add up to the
    // count of 4. Each of these sends a message, even when the value itself is refused.
    for (int index : { 0, 25, -1 })
    {
        p.setParameter (index, 0.7f);
        // Change messages that are still pending are merged into one. Dispatching after each write
        // makes every write count separately.
        p.dispatchPendingMessages();
    }
    p.setParameter (1, std::nanf (""));
    p.dispatchPendingMessages();
    EXPECT_EQ (counter.count, 4);
    p.removeChangeListener (&counter);
}

// What the window used to work out: with no window at all, peaks land at the
// ceiling with auto-gain on, and the ceiling lowers them with it off.
TEST (LimiterAutoGain, ThresholdAndCeilingSetTheOutputLevelWithoutAWindow)
{
    struct Case { const char* what; bool autoGainOn; int index; float value; float expectedPeakDb; };
    // Peak with auto-gain on is 10^(-ceiling), since the gain's 10^(threshold - ceiling) cancels
    // the threshold's 10^(-threshold). The default ceiling of 0.005 gives -0.1 dB, and a ceiling
    // of 0.5 gives -10 dB. With auto-gain off, a ceiling of 0.5 sets the gain to (0.5 - 0.5) / 1.5
    // = 0, or -10 dB, on top of the default threshold's -0.1 dB, so the peak is -10.1 dB.
    const Case cases[] = {
        { "threshold, auto-gain on", true, LimiterFilter::thresholdIndex, 0.5f, -0.1f },
        { "ceiling, auto-gain on", true, LimiterFilter::ceilingIndex, 0.5f, -10.0f },
        { "ceiling, auto-gain off", false, LimiterFilter::ceilingIndex, 0.5f, -10.1f },
        { "threshold, auto-gain off", false, LimiterFilter::thresholdIndex, 0.5f, -10.0f },
    };
    std::vector<float> in (44100);
    // An amplitude of 2.0 sits far above every threshold used here, so the output peak is set by
    // threshold, gain and ceiling alone.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 2.0f * std::sin (2.0f * juce::MathConstants<float>::pi * 110.0f * (float) i / 44100.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LimiterFilter p;
        p.prepareToPlay (44100.0, 512);
        p.setParameter (LimiterFilter::autoGainIndex, c.autoGainOn ? 1.0f : 0.0f);
        p.announcePendingChanges();   // the switch settles first, as while stopped
        p.setParameter (c.index, c.value);
        const auto out = render (p, { in, in });
        // Peaks are read from 4410 samples, a tenth of a second, onward, past the latency and the
        // first release.
        EXPECT_NEAR (peakDb (out[0], 4410), c.expectedPeakDb, 0.05f);
    }
}

TEST (LimiterAutoGain, GainFollowsEachChangeAsTheWindowWorkedItOut)
{
    LimiterFilter p;
    struct Step { int index; float value; float gain; };
    // Each expected gain is (threshold - ceiling + 0.5) / 1.5 with auto-gain on, or (0.5 -
    // ceiling) / 1.5 after a ceiling write with it off. The operands are widened to double and the
    // result is rounded once to float, so EXPECT_EQ compares bit for bit. For example, 0.5 and 0.1
    // give 0.9 / 1.5 = 0.6. In the sixth step the difference is taken in float before widening,
    // and the processor is expected to round the same way.
    const Step steps[] = {
        { LimiterFilter::thresholdIndex, 0.5f, (float) ((0.5 - (double) 0.005f + 0.5) / 1.5) },
        { LimiterFilter::ceilingIndex, 0.1f, (float) (((double) 0.5f - (double) 0.1f + 0.5) / 1.5) },
        { LimiterFilter::autoGainIndex, 0.0f, 1.0f / 3.0f },
        { LimiterFilter::thresholdIndex, 0.3f, 1.0f / 3.0f },                     // auto-gain off: no change
        { LimiterFilter::ceilingIndex, 0.2f, (float) ((0.5 - (double) 0.2f) / 1.5) },
        { LimiterFilter::autoGainIndex, 1.0f, (float) (((double) (0.3f - 0.2f) + 0.5) / 1.5) },
        { LimiterFilter::autoGainIndex, 0.99f, 1.0f / 3.0f },                     // a flag is on only at 1.0
    };
    for (const auto& s : steps)
    {
        p.setParameter (s.index, s.value);
        p.announcePendingChanges();   // each step settles, as while stopped
        EXPECT_EQ (p.getParameter (LimiterFilter::gainIndex), s.gain) << s.index << " <- " << s.value;
    }
}

// A project keeps the gain it was saved with, even one that does not follow
// the rule (set by automation of the gain itself, or saved before the
// processor applied the rule); a host writing the restored values back
// changes nothing, and only a real change moves the gain again.
TEST (LimiterAutoGain, RestoredAndRewrittenValuesKeepTheStoredGain)
{
    LimiterFilter source;
    source.setParameter (LimiterFilter::thresholdIndex, 0.5f);
    source.setParameter (LimiterFilter::ceilingIndex, 0.1f);
    // Written last, a gain of 0.7 overrides the 0.6 that the rule gave for threshold 0.5 and
    // ceiling 0.1.
    source.setParameter (LimiterFilter::gainIndex, 0.7f);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    LimiterFilter restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (restored.getParameter (LimiterFilter::gainIndex), 0.7f);
    // Writes threshold, AutoGain and ceiling back with the values they already hold, as a host
    // does after restoring a project.
    for (int index : { 0, 7, 15 })
        restored.setParameter (index, source.getParameter (index));
    EXPECT_EQ (restored.getParameter (LimiterFilter::gainIndex), 0.7f);
    // Settling pending changes must not bring back the rule's gain either.
    restored.announcePendingChanges();
    EXPECT_EQ (restored.getParameter (LimiterFilter::gainIndex), 0.7f);

    // A real change recomputes the gain: (0.4 - 0.1 + 0.5) / 1.5 = 0.5333.
    restored.setParameter (LimiterFilter::thresholdIndex, 0.4f);
    EXPECT_EQ (restored.getParameter (LimiterFilter::gainIndex), (float) (((double) 0.4f - (double) 0.1f + 0.5) / 1.5));
}

// Hosts deliver automation on the audio thread, where telling the host takes
// locks and a host's own write is not echoed back: the gain is announced
// later, once, from the message thread, with its latest value.
TEST (LimiterAutoGain, TheHostHearsOfTheGainOnTheMessageThread)
{
    LimiterFilter p;
    HostRecorder host;
    p.addListener (&host);

    // Three writes from a non-message thread stand in for audio-thread automation.
    std::thread audio ([&] {
        for (float t : { 0.2f, 0.4f, 0.6f })
            p.setParameter (LimiterFilter::thresholdIndex, t);
    });
    audio.join();
    // Nothing reaches the host during the writes themselves.
    EXPECT_TRUE (host.events.empty());

    // Pumps the queue for at most two seconds, until the first event arrives.
    const auto until = juce::Time::getMillisecondCounter() + 2000;
    while (host.events.empty() && juce::Time::getMillisecondCounter() < until)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    // Three writes produce one announcement, carrying the value from the last write: (0.6 - 0.005
    // + 0.5) / 1.5, about 0.73.
    ASSERT_EQ (host.events.size(), 1u);
    EXPECT_EQ (host.events[0].index, LimiterFilter::gainIndex);
    EXPECT_EQ (host.events[0].value, p.getParameter (LimiterFilter::gainIndex));
    EXPECT_EQ (host.events[0].value, (float) (((double) 0.6f - (double) 0.005f + 0.5) / 1.5));
    EXPECT_TRUE (host.events[0].onMessageThread);

    // Nothing further to tell.
    p.announcePendingChanges();
    EXPECT_EQ (host.events.size(), 1u);
    p.removeListener (&host);
}

TEST (LimiterSizes, MaxAndLookaheadAcrossSampleRates)
{
    struct Case { double rate; float lookahead; int n; int l; };
    // n is the latency, rate / 200 rounded down to an even number: 44100 gives 220.5, so 220, and
    // 1000 gives 5, so 4. l is n times the look-ahead, kept even, at most n and at least 2. So 220
    // * 0.5 = 110, and 4 * 0.2 = 0.8 is held at 2.
    const Case cases[] = {
        { 44100, 0.2f, 220, 44 }, { 44100, 0.5f, 220, 110 }, { 44100, 1.0f, 220, 220 },
        { 48000, 0.2f, 240, 48 }, { 88200, 0.2f, 440, 88 },  { 96000, 1.0f, 480, 480 },
        { 192000, 0.2f, 960, 192 }, { 44100, 7.0f, 220, 220 }, // never beyond N
        { 1000, 0.2f, 4, 2 },     { 100, 0.2f, 2, 2 },           // L stays at least 2
    };
    for (const auto& c : cases)
    {
        LimiterFilter p;
        // The look-ahead is written before prepareToPlay, so preparation has to pick up a value
        // written earlier.
        p.setParameter (18, c.lookahead);
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.getMaxLookaheadSamples(), c.n) << c.rate;
        EXPECT_EQ (p.getLatencySamples(), c.n) << c.rate;
        EXPECT_EQ (p.getLookaheadSamples(), c.l) << c.rate << " " << c.lookahead;
    }
}

TEST (LimiterAudio, OutputIsTheInputDelayedByTheReportedLatency)
{
    // The latency stays at n for every look-ahead, so a host's delay compensation doesn't change
    // when the knob moves.
    for (float lookahead : { 0.2f, 0.5f, 1.0f })
    {
        auto p = limiterOnly();
        p->setParameter (18, lookahead);
        std::vector<float> in (4000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.3f * std::sin (0.01f * (float) i) + (i == 1000 ? 0.2f : 0.0f);
        const auto out = render (*p, { in, in });
        const int latency = p->getLatencySamples();
        ASSERT_EQ (latency, 220);
        // Starts past the 220-sample latency. ASSERT_FLOAT_EQ allows a few ULPs of difference.
        for (size_t i = 300; i < in.size(); ++i)
            ASSERT_FLOAT_EQ (out[0][i], in[i - (size_t) latency]) << "look-ahead " << lookahead << " at " << i;
    }
}

TEST (LimiterAudio, LookaheadAutomationLeavesAToneBelowTheThresholdExact)
{
    // The whole chain, pre-stage included, with the look-ahead written
    // before every block as a host's automation lane does: a -12 dBFS tone
    // comes out as the input delayed by the latency, to the bit.
    LimiterFilter p;
    p.prepareToPlay (44100.0, 256);
    std::vector<float> in (44100);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / 44100.0);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (size_t start = 0, block = 0; start < in.size(); start += 256, ++block)
    {
        const int n = (int) std::min<size_t> (256, in.size() - start);
        // block % 40 runs from 0 to 39, so |x - 20| / 20 falls from 1 to 0 and climbs back. The
        // look-ahead sweeps 1.0, down to 0.2, up to about 0.96, and then starts over every 40
        // blocks.
        p.setParameter (18, 0.2f + 0.8f * (float) std::abs ((int) (block % 40) - 20) / 20.0f);
        // 44100 samples make 172 full blocks and a last block of 68. The buffer is resized without
        // clearing and without freeing its memory.
        buffer.setSize (2, n, false, false, true);
        buffer.copyFrom (0, 0, in.data() + start, n);
        buffer.copyFrom (1, 0, in.data() + start, n);
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }
    // ASSERT_EQ here, not a float tolerance: the tone is at -12 dBFS, below the default threshold,
    // and must pass unchanged through the whole chain.
    for (size_t i = 220; i < in.size(); ++i)
        ASSERT_EQ (out[i], in[i - 220]) << i;
}

TEST (LimiterAudio, SineAtTwiceTheThresholdComesOutAtTheThresholdTimesGain)
{
    for (float gainParam : { 1.0f / 3.0f, 0.5f })
    {
        auto p = limiterOnly();
        // A threshold of 0.25 linear, half the 0.5 amplitude of the sine.
        p->setParameter (0, thresholdValueFor (0.25f));
        p->setParameter (1, gainParam);
        // Gain 1/3 gives 1, and 0.5 gives 10^0.25, about 1.778. Dividing the peak by this leaves
        // the threshold alone.
        const float gainLinear = std::pow (10.0f, 1.5f * gainParam - 0.5f);
        std::vector<float> in (44100);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 50.0f * (float) i / 44100.0f);
        // One channel, so the processor runs in mono here.
        const auto out = render (*p, { in });
        float peak = 0.0f;
        for (size_t i = 4410; i < out[0].size(); ++i)
            peak = std::max (peak, std::abs (out[0][i]));
        // Tolerance is 0.2% of the threshold.
        EXPECT_NEAR (peak / gainLinear, 0.25f, 0.25f * 0.002f);
    }
}

TEST (LimiterAudio, HostileSamplesAndBlockSizesNeverStickTheOutput)
{
    const float hostile[] = { std::nanf (""), INFINITY, -INFINITY, 1e-40f, 3e38f };
    for (float bad : hostile)
    {
        for (int channels : { 1, 2 })
        {
            LimiterFilter p;  // the whole chain: pre-stage, limiter, dither, meters
            p.prepareToPlay (44100.0, 512);
            // The threshold is 10^-0.3, about 0.5, under the sine's 0.8, so the limiter keeps
            // reducing gain throughout.
            p.setParameter (0, 0.3f);
            // The same mapping the arithmetic test uses for dither: index 8 set to q / 9.9.
            p.setParameter (8, 2.0f / 9.9f);
            std::vector<float> in (20000);
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = 0.8f * std::sin (0.03f * (float) i);
            in[5000] = bad;
            const auto out = render (p, std::vector<std::vector<float>> ((size_t) channels, in));
            // Checks from one full block plus the 220-sample latency after the bad sample onward,
            // and only channel 0.
            for (size_t i = 5000 + 512 + 220; i < in.size(); ++i)
                ASSERT_TRUE (std::isfinite (out[0][i])) << bad << " at " << i;
            // Parameters 4, 5 and 6 are the rms, peak and GR meters from the table; after the bad
            // sample they must still read finite values.
            EXPECT_TRUE (std::isfinite (p.getParameter (4)));
            EXPECT_TRUE (std::isfinite (p.getParameter (5)));
            EXPECT_TRUE (std::isfinite (p.getParameter (6)));
            EXPECT_LT (p.getParameter (6), 0.999f);  // still reducing
        }
    }

    LimiterFilter p;
    p.prepareToPlay (48000.0, 8192);
    juce::MidiBuffer midi;
    // Empty blocks, single samples, and a block exactly as large as the size prepared for, one
    // after another on a single processor.
    for (int n : { 0, 1, 8192, 1, 0 })
    {
        juce::AudioBuffer<float> buffer (2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, 0.9f);
        p.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
    }
}

// One absurd but finite sample (an unstable plug-in upstream, a damaged
// float file) costs a click, not seconds of silence: half a second later
// the output is back within 1 dB of what it would have been. A sample
// beyond the bound does exactly what one at the bound does.
TEST (LimiterAudio, AnAbsurdSampleIsForgottenWithinHalfASecond)
{
    const int rate = 44100, at = rate;
    auto run = [rate, at] (int channels, std::optional<float> spike)
    {
        LimiterFilter p;   // the whole chain, both stages working on the sine
        p.prepareToPlay ((double) rate, 512);
        p.setParameter (LimiterFilter::thresholdIndex, 0.3f);
        std::vector<float> in ((size_t) (3 * rate));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.8f * std::sin (2.0f * juce::MathConstants<float>::pi * 100.0f * (float) i / (float) rate);
        // Every channel gets a copy of the sine; the spike is written into channel 0 only.
        std::vector<std::vector<float>> channelsIn ((size_t) channels, in);
        if (spike)
            channelsIn[0][(size_t) at] = *spike;   // on one channel only
        return render (p, channelsIn);
    };

    for (int channels : { 1, 2 })
    {
        const auto reference = run (channels, std::nullopt);
        for (float spike : { 1e10f, -1e10f, 1e30f, 3e38f, -3e38f })
        {
            SCOPED_TRACE (testing::Message() << spike << ", " << channels << " channel(s)");
            const auto hit = run (channels, spike);
            // A spike past the bound must give the same output, sample for sample, as one exactly
            // at the bound with the same sign.
            EXPECT_EQ (hit, run (channels, std::copysign (LimiterFilter::absurdSampleBound, spike)));

            // The sine is at 100 Hz, so one period is 44100 / 100 = 441 samples.
            const size_t window = (size_t) rate / 100;   // one period of the sine
            for (size_t c = 0; c < hit.size(); ++c)
                for (size_t start = (size_t) (at + rate / 2); start + window <= hit[c].size(); start += window)
                {
                    float peak = 0.0f, normal = 0.0f;
                    for (size_t i = start; i < start + window; ++i)
                    {
                        peak = std::max (peak, std::abs (hit[c][i]));
                        normal = std::max (normal, std::abs (reference[c][i]));
                    }
                    // Each period's peak must fall within 1 dB of the same period in the run
                    // without a spike.
                    ASSERT_NEAR (20.0 * std::log10 (peak / normal), 0.0, 1.0) << "channel " << c << " at " << start;
                }
        }
    }
}

TEST (LimiterState, BlockCarriesTheFixedDefaultsAndTheCurrentValues)
{
    LimiterFilter p;
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "MYPLUGINSETTINGS");
    // The attribute order is checked too, not just the set of names.
    const char* order[] = { "pluginVersion", "gain", "threshold", "AutoGain", "saturation", "satstrength",
                            "dither", "attack", "release", "peakhold", "mode", "ceiling", "advanced",
                            "stereolink", "lookahead" };
    ASSERT_EQ (xml->getNumAttributes(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (xml->getAttributeName (i), juce::String (order[i]));
    EXPECT_EQ (xml->getStringAttribute ("pluginVersion"), "1");
    EXPECT_EQ ((float) xml->getDoubleAttribute ("gain"), 1.0f / 3.0f);
    EXPECT_EQ ((float) xml->getDoubleAttribute ("lookahead"), 0.2f);

    // The fixed attributes never change with the settings.
    LimiterFilter changed;
    // All 19 table entries set to 0.77 leave these attributes as they were. The current values go
    // in a CURRENTVALUES child element, as DamagedValuesAreRefusedOrHeldToTheirRange builds its
    // blocks.
    for (int i = 0; i < 19; ++i)
        changed.setParameter (i, 0.77f);
    juce::MemoryBlock changedBlock;
    changed.getStateInformation (changedBlock);
    const auto changedXml = juce::AudioProcessor::getXmlFromBinary (changedBlock.getData(), (int) changedBlock.getSize());
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (changedXml->getAttributeValue (i), xml->getAttributeValue (i));
}

TEST (LimiterState, RoundTripRestoresTheSettingsIntoAFreshProcessor)
{
    LimiterFilter source;
    // Index 8 at 4 / 9.9 is the dither mapping used elsewhere; index 18 at 0.7 gives 220 * 0.7 =
    // 154 look-ahead samples.
    const std::pair<int, float> settings[] = { { 0, 0.4f }, { 1, 0.6f }, { 7, 0.0f }, { 8, 4.0f / 9.9f },
                                               { 13, 0.3f }, { 14, 0.9f }, { 15, 0.2f }, { 16, 1.0f },
                                               { 17, 0.0f }, { 18, 0.7f }, { 3, 0.25f }, { 11, 0.5f } };
    for (auto [index, value] : settings)
        source.setParameter (index, value);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    LimiterFilter restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    // What the source holds: the gain written with the other settings wins
    // over the gain the ceiling would set.
    for (auto [index, value] : settings)
        EXPECT_EQ (restored.getParameter (index), value) << index;
    EXPECT_EQ (restored.getParameter (1), source.getParameter (1));
    EXPECT_EQ (restored.getLookaheadSamples(), 154);
    // The pre-stage's threshold is 1 - 0.5 * threshold, here 1 - 0.5 * 0.4 = 0.8, the same setting
    // the arithmetic test gives its own pre-stage.
    EXPECT_FLOAT_EQ (restored.getCompressor().getParameter (0), 0.8f);
    // The pre-stage's parameter 4 follows the limiter's release knob, here 0.9.
    EXPECT_FLOAT_EQ (restored.getCompressor().getParameter (4), 0.9f);
}

TEST (LimiterState, OldAndDamagedBlocksChangeNothing)
{
    juce::MemoryBlock oldProject;
    {
        juce::XmlElement xml ("MYPLUGINSETTINGS");
        // A block with the right tag but no CURRENTVALUES child, so its threshold attribute must
        // not be taken as a setting.
        xml.setAttribute ("pluginVersion", 1);
        xml.setAttribute ("threshold", 0.9);
        juce::AudioProcessor::copyXmlToBinary (xml, oldProject);
    }
    juce::MemoryBlock valid;
    {
        LimiterFilter source;
        source.setParameter (0, 0.4f);
        source.getStateInformation (valid);
    }
    // Half of a valid block, so whatever reads it meets the end too early.
    juce::MemoryBlock truncated (valid.getData(), valid.getSize() / 2);
    juce::MemoryBlock badNumber;
    {
        juce::XmlElement xml ("MYPLUGINSETTINGS");
        xml.createNewChildElement ("CURRENTVALUES")->setAttribute ("Threshold", "abc");
        juce::AudioProcessor::copyXmlToBinary (xml, badNumber);
    }
    juce::Random random (42);
    juce::MemoryBlock garbage (300);
    // The seed is fixed, so the random block is the same on every run.
    random.fillBitsRandomly (garbage.getData(), garbage.getSize());

    // Texts on which the framework's XML parser loops for ever (found by
    // fuzzing): invalid UTF-8, and a processing instruction inside an element.
    auto wrap = [] (const char* text) {
        juce::MemoryBlock block;
        const auto length = (juce::uint32) std::strlen (text);
        // The same layout copyXmlToBinary writes: a four-byte tag, then the text length as a
        // 32-bit integer, then the text.
        block.append ("VC2!", 4);
        block.append (&length, 4);
        block.append (text, length);
        return block;
    };
    const auto invalidUtf8 = wrap ("<?xml?>\n<MYPLUGINSETTINGS><CURRENTVALUES Thr!<?xml o\xffUTF-8\"?>U.");
    const auto instructionInside = wrap ("<MYPLUGINSETTINGS>\nencoding=\"UTF-8\"!<? encoding=\"UTF-8\"?>=__cx>\n");
    // ... and two it reads past the end of: an unfinished character
    // reference, and an unknown entity that begins with "<".
    const auto unfinishedReference = wrap ("<MYPLUGINSETTINGS><CURRENTVALUES/>aa&#xaa");
    const auto markupEntity = wrap ("<MYPLUGINSETTINGS><CURRENTVALUES/>&<CURR1.0.0G;</MYPLUGINSETTINGS>");

    for (const juce::MemoryBlock* block : std::initializer_list<const juce::MemoryBlock*> {
             &oldProject, &truncated, &badNumber, &garbage, &invalidUtf8, &instructionInside, &unfinishedReference, &markupEntity })
    {
        LimiterFilter p;
        // Set before restoring, so the check shows that no block in the list changed anything.
        p.setParameter (0, 0.123f);
        p.setStateInformation (block->getData(), (int) block->getSize());
        EXPECT_EQ (p.getParameter (0), 0.123f);
    }
    LimiterFilter p;
    // A null block and a three-byte block, too short even for the header, both leave the default
    // 0.005 in place.
    p.setStateInformation (nullptr, 0);
    p.setStateInformation (valid.getData(), 3);
    EXPECT_EQ (p.getParameter (0), 0.005f);
}

TEST (LimiterState, DamagedValuesAreRefusedOrHeldToTheirRange)
{
    // A non-finite value keeps what the processor had; anything else is
    // held to 0..1 (Gain to -1/3..1, the reach of the auto-gain rule).
    // Either way the audio stays finite.
    struct Case { const char* name; int index; const char* stored; float expected; };
    // The Gain range of -1/3 to 1 matches the rule's reach. Threshold 0 with ceiling 1 gives (0 -
    // 1 + 0.5) / 1.5 = -1/3, and threshold 1 with ceiling 0 gives 1.5 / 1.5 = 1. The 0.4 and 0.3
    // kept for the non-finite cases are the values written just before the restore.
    const Case cases[] = {
        { "Gain", 1, "30", 1.0f },          { "Gain", 1, "inf", 0.4f },
        { "Gain", 1, "-1e30", -1.0f / 3.0f }, { "Threshold", 0, "-inf", 0.3f },
        { "Threshold", 0, "1e300", 1.0f },  { "Threshold", 0, "-2", 0.0f },
        { "Threshold", 0, "nan", 0.3f },    { "LookAhead", 18, "7", 1.0f },
        { "Ceiling", 15, "-0.5", 0.0f },    { "dither", 8, "12", 1.0f },
        { "Gain", 1, "0.55", 0.55f },       { "Gain", 1, "-0.2", -0.2f },  // in range: as stored
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock block;
        {
            juce::XmlElement xml ("MYPLUGINSETTINGS");
            xml.createNewChildElement ("CURRENTVALUES")->setAttribute (c.name, c.stored);
            juce::AudioProcessor::copyXmlToBinary (xml, block);
        }
        auto p = limiterOnly();
        p->setParameter (0, 0.3f);
        p->setParameter (1, 0.4f);
        p->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (p->getParameter (c.index), c.expected) << c.name << " = " << c.stored;

        std::vector<float> in (2048);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.9f * std::sin (0.1f * (float) i);
        const auto out = render (*p, { in, in });
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_TRUE (std::isfinite (out[0][i]) && std::isfinite (out[1][i])) << c.name << " = " << c.stored << " at " << i;
    }
}

TEST (LimiterLayout, OnlyMatchingMonoOrStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in; Set out; bool hasInput; bool expected; };
    // Only matching mono or stereo on both sides is accepted; a layout with no input bus is
    // refused.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true, true },
        { Set::stereo(), Set::stereo(), true, true },
        { Set::mono(), Set::stereo(), true, false },
        { Set::stereo(), Set::mono(), true, false },
        { Set::createLCR(), Set::createLCR(), true, false },
        { Set(), Set::stereo(), false, false },

    };
    LimiterFilter p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        if (c.hasInput)
            layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.expected)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (LimiterThreads, LookaheadWritesWhileAudioRuns)
{
    auto p = limiterOnly();
    std::atomic<bool> done { false };
    std::thread writer ([&] {
        juce::Random random (7);
        // Values run from 0 up to 1.2, so writes below the 0.2 minimum and above 1.0 race the
        // audio too.
        while (! done.load())
            p->setParameter (18, random.nextFloat() * 1.2f);
    });
    std::vector<float> in (44100 * 2);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 1.5f * std::sin (0.02f * (float) i);
    const auto out = render (*p, { in, in }, 256);
    done = true;
    writer.join();
    // Only finiteness is checked, since the look-ahead keeps changing under the audio.
    for (float y : out[0])
        ASSERT_TRUE (std::isfinite (y));
}

// Look-ahead writes racing re-preparations at other rates: whatever the
// interleaving, the limiter afterwards runs the length the last write asked
// for at the current rate, and holds 0 dBFS spikes at the threshold.
TEST (LimiterThreads, LookaheadWritesRacingPreparationLeaveAWorkingLimiter)
{
    auto p = limiterOnly();
    p->setParameter (0, 0.5f);   // -10 dB
    std::atomic<bool> done { false };
    std::thread writer ([&] {
        juce::Random random (11);
        while (! done.load())
            p->setParameter (18, 0.2f + 0.8f * random.nextFloat());
    });
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    for (int round = 0; round < 600; ++round)
    {
        // Alternating 96000 and 44100 moves n between 480 and 220, so each preparation has to
        // measure the latest look-ahead against the new n. Round 599 is odd, so the processor ends
        // at 44100.
        p->prepareToPlay (round % 2 == 0 ? 96000.0 : 44100.0, 64);
        // Silent blocks: this loop only checks that the race leaves no broken state behind.
        buffer.clear();
        p->processBlock (buffer, midi);
    }
    done = true;
    writer.join();

    std::vector<float> spikes (8000, 0.0f);
    for (size_t i = 100; i < spikes.size(); i += 150)
        spikes[i] = 1.0f;
    const auto out = render (*p, { spikes, spikes }, 64);
    // Once the writer has stopped, the gain computer's look-ahead must match the last value
    // written, measured at the current rate.
    EXPECT_EQ (p->getGainComputer().getLookahead(),
               LimiterFilter::lookaheadFor (p->getMaxLookaheadSamples(), p->getParameter (18)));
    float worst = 0.0f;
    for (float y : out[0])
        worst = std::max (worst, std::abs (y));
    // 0.31622776 is 10^-0.5, the -10 dB threshold written above. The extra 0.1 dB leaves room for
    // a peak slightly over it.
    EXPECT_LE (worst, 0.31622776f * std::pow (10.0f, 0.1f / 20.0f));
}

// Ends the warning suppression begun at the top of the file.
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
