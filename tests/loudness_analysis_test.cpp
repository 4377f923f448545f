// The loudness panel's analysis without a window: what the audio thread
// hands over, what is measured of it, and what happens to audio the
// analysis never saw.
#include "processor/AnalysisFeed.h"
#include "analysis/LoudnessAnalysis.h"
#include "processor/LimiterFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int rate = 48000;

// Blocks of a stereo signal pushed into the feed as a processor would,
// drained every few blocks like the window's timer.
struct Rig
{
    AnalysisFeed feed;
    LoudnessAnalysis analysis;
    int position = 0;

    Rig() { feed.attach(); }

    template <typename Signal>
    void play (double seconds, Signal signal, float gain = 1.0f, int blockSize = 480, bool drainAlong = true)
    {
        std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
        const int total = (int) std::lround (seconds * rate);
        for (int done = 0; done < total; done += blockSize)
        {
            const int n = std::min (blockSize, total - done);
            for (int i = 0; i < n; ++i)
            {
                const auto [l, r] = signal (position + i);
                left[(size_t) i] = l;
                right[(size_t) i] = r;
            }
            position += n;
            const float* channels[] = { left.data(), right.data() };
            feed.push (channels, 2, n, rate, 2.0f * AnalysisFeed::peakOf (channels, 2, n),
                       AnalysisFeed::peakOf (channels, 2, n), gain);
            if (drainAlong && (done / blockSize) % 3 == 2)
                analysis.drain (feed);
        }
        if (drainAlong)
            analysis.drain (feed);
    }
};

// EBU Tech 3341's first case: 1 kHz in both channels at -23 dBFS reads
// -23 LUFS on every meter.
std::pair<float, float> tone23 (int i)
{
    const auto s = (float) (std::pow (10.0, -23.0 / 20.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
    return { s, s };
}
} // namespace

TEST (AnalysisFeed, HandsOverBlocksInOrderAndDropsRatherThanWaitsWhenFull)
{
    AnalysisFeed feed;
    std::vector<float> left (1000), right (1000);
    for (int i = 0; i < 1000; ++i)
        left[(size_t) i] = (float) i, right[(size_t) i] = (float) -i;
    const float* channels[] = { left.data(), right.data() };

    // Nothing attached: counted as unseen, nothing kept.
    feed.push (channels, 2, 1000, rate, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ (feed.getDroppedSamples(), 1000u);
    AnalysisFeed::Block block;
    EXPECT_FALSE (feed.popBlock (block));

    feed.attach();
    feed.push (channels, 2, 1000, rate, 0.5f, 0.25f, 0.75f);
    ASSERT_TRUE (feed.popBlock (block));
    EXPECT_EQ (block.numSamples, 1000);
    EXPECT_EQ (block.numChannels, 2);
    EXPECT_TRUE (block.samplesIncluded);
    EXPECT_EQ (block.inputPeak, 0.5f);
    EXPECT_EQ (block.outputPeak, 0.25f);
    EXPECT_EQ (block.gain, 0.75f);
    std::vector<float> l (1000), r (1000);
    feed.readSamples (l.data(), r.data(), 400);
    feed.readSamples (l.data() + 400, r.data() + 400, 600);
    EXPECT_EQ (l, left);
    EXPECT_EQ (r, right);

    // Filled without a reader: the blocks that do not fit lose their
    // samples, and the count says how many; the ring never blocks.
    const int fits = (AnalysisFeed::sampleCapacity - 1) / 1000;
    for (int i = 0; i < fits + 5; ++i)
        feed.push (channels, 2, 1000, rate, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ (feed.getDroppedSamples(), 1000u + 5u * 1000u);
    int withSamples = 0, without = 0;
    while (feed.popBlock (block))
    {
        if (block.samplesIncluded)
        {
            ++withSamples;
            feed.readSamples (l.data(), r.data(), block.numSamples);
            EXPECT_EQ (l[999], 999.0f);
        }
        else
            ++without;
    }
    EXPECT_EQ (withSamples, fits);
    EXPECT_EQ (without, 5);

    // A mono block goes in as one channel; peakOf passes over NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float mono[] = { 0.1f, nan, -0.3f };
    const float* monoChannels[] = { mono };
    EXPECT_EQ (AnalysisFeed::peakOf (monoChannels, 1, 3), 0.3f);
    feed.push (monoChannels, 1, 3, rate, 0.3f, 0.3f, 1.0f);
    ASSERT_TRUE (feed.popBlock (block));
    EXPECT_EQ (block.numChannels, 1);
}

TEST (LoudnessAnalysis, ToneOfTheEbuTestReadsItsLoudnessOnEveryFigure)
{
    Rig rig;
    rig.play (20.0, tone23, 0.5f);
    const auto& f = rig.analysis.getFigures();
    EXPECT_NEAR (f.momentaryLufs, -23.0, 0.1);
    EXPECT_NEAR (f.shortTermLufs, -23.0, 0.1);
    EXPECT_NEAR (f.integratedLufs, -23.0, 0.1);
    EXPECT_NEAR (f.rangeLu, 0.0, 0.1);
    // A 1 kHz tone's true peak is its amplitude.
    EXPECT_NEAR (f.truePeakDbtp, -23.0, 0.05);
    EXPECT_FALSE (f.momentaryStale || f.shortTermStale || f.integratedStale);
    EXPECT_EQ (f.measuredSamples, 20 * rate);

    // One column every 20 ms, each with its block's figures.
    EXPECT_EQ (rig.analysis.getColumnCount(), 1000);
    const auto& last = rig.analysis.getColumn (999);
    EXPECT_NEAR (last.outputPeakDb, -23.0f, 0.01f);
    EXPECT_NEAR (last.inputPeakDb, -23.0f + 6.02f, 0.01f);
    EXPECT_NEAR (last.gainDb, -6.02f, 0.01f);
    EXPECT_NEAR (last.shortTermLufs, -23.0f, 0.1f);

    // Reset: integrated, range and peak start again; the history stays.
    rig.analysis.reset();
    EXPECT_EQ (rig.analysis.getFigures().measuredSamples, 0);
    EXPECT_EQ (rig.analysis.getFigures().integratedLufs, LoudnessAnalysis::Figures::none);
    EXPECT_EQ (rig.analysis.getColumnCount(), 1000);
    rig.play (1.0, [] (int) { return std::pair { 0.0f, 0.0f }; });
    EXPECT_EQ (rig.analysis.getFigures().truePeakDbtp, LoudnessAnalysis::Figures::none);
}

TEST (LoudnessAnalysis, AudioItNeverSawMakesFiguresStaleUntilTheyCoverItAgain)
{
    struct Case { const char* what; bool detach; };
    for (const auto& c : { Case { "window closed", true }, Case { "rings overflowed", false } })
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        rig.play (5.0, tone23);
        if (c.detach)
        {
            rig.feed.detach();
            rig.play (1.0, tone23);
            rig.feed.attach();
        }
        else
        {
            // Nobody drains for longer than the rings hold.
            rig.play (6.0, tone23, 1.0f, 480, false);
        }

        rig.play (0.5, tone23);
        auto f = rig.analysis.getFigures();
        EXPECT_FALSE (f.momentaryStale);
        EXPECT_TRUE (f.shortTermStale);
        EXPECT_TRUE (f.integratedStale);

        rig.play (3.0, tone23);
        f = rig.analysis.getFigures();
        EXPECT_FALSE (f.shortTermStale);
        EXPECT_TRUE (f.integratedStale) << "until reset";
        EXPECT_NEAR (f.integratedLufs, -23.0, 0.1);

        rig.analysis.reset();
        rig.play (0.5, tone23);
        EXPECT_FALSE (rig.analysis.getFigures().integratedStale);
    }

    // Audio that went by before anything was measured costs nothing.
    Rig fresh;
    fresh.feed.detach();
    fresh.play (1.0, tone23);
    fresh.feed.attach();
    fresh.play (1.0, tone23);
    EXPECT_FALSE (fresh.analysis.getFigures().integratedStale);
}

TEST (LoudnessAnalysis, HostileSamplesAndFormatChangesLeaveItMeasuring)
{
    Rig rig;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    rig.play (0.5, [&] (int i) { return std::pair { i % 7 == 0 ? nan : 0.5f, i % 11 == 0 ? -inf : 1.0e-42f }; });
    rig.play (5.0, tone23, 1.0f, 1);        // one-sample blocks
    rig.play (5.0, tone23, 1.0f, 8192);     // blocks longer than a column
    EXPECT_NEAR (rig.analysis.getFigures().momentaryLufs, -23.0, 0.1);
    EXPECT_TRUE (std::isfinite (rig.analysis.getFigures().integratedLufs));

    // Mono at another rate: a new programme, measured as one channel.
    AnalysisFeed::Block block;
    std::vector<float> mono (44100);
    for (int i = 0; i < 44100; ++i)
        mono[(size_t) i] = (float) (0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 44100.0));
    const float* channels[] = { mono.data() };
    for (int s = 0; s < 5; ++s)
    {
        rig.feed.push (channels, 1, 44100, 44100, 0.1f, 0.1f, 1.0f);
        rig.analysis.drain (rig.feed);
    }
    // One channel of a 1 kHz tone at -20 dBFS: -23.01 LUFS.
    EXPECT_NEAR (rig.analysis.getFigures().integratedLufs, -23.01, 0.1);
    EXPECT_EQ (rig.analysis.getFigures().measuredSamples, 5 * 44100);
}

TEST (LoudnessAnalysis, ProcessorFeedsTheOutputAndItsGainOnlyWhileAttached)
{
    LimiterFilter p;
    p.prepareToPlay (rate, 512);
    p.setParameter (LimiterFilter::thresholdIndex, 0.3f);   // -6 dB
    auto& feed = p.getAnalysisFeed();
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto fill = [&] {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.9f * (float) std::sin (0.05 * i));
    };

    fill();
    p.processBlock (buffer, midi);
    EXPECT_EQ (feed.getDroppedSamples(), 512u);

    feed.attach();
    for (int b = 0; b < 40; ++b)
    {
        fill();
        p.processBlock (buffer, midi);
    }
    auto& analysis = p.getLoudnessAnalysis();
    analysis.drain (feed);
    ASSERT_GT (analysis.getColumnCount(), 0);
    const auto& column = analysis.getColumn (analysis.getColumnCount() - 1);
    EXPECT_NEAR (column.inputPeakDb, 20.0f * std::log10 (0.9f), 0.05f);
    // About 5 dB taken off the tone, then made up to the ceiling.
    EXPECT_LT (column.gainDb, -3.0f);
    EXPECT_NEAR (column.outputPeakDb, -0.1f, 0.3f);
    EXPECT_EQ (feed.getDroppedSamples(), 512u);
}
