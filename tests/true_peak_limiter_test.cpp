#include "processor/LimiterFilter.h"
#include "compressor/CompressorFilter.h"
#include "processor/TruePeakDetector.h"

#include "tests/support/TruePeakReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
using Audio = std::vector<std::vector<float>>;

Audio render (LimiterFilter& p, const Audio& in, int blockSize = 512,
              const std::function<void (int block)>& beforeBlock = {})
{
    const int channels = (int) in.size();
    const int length = (int) in[0].size();
    Audio out (in.size(), std::vector<float> ((size_t) length));
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0, block = 0; start < length; start += blockSize, ++block)
    {
        if (beforeBlock)
            beforeBlock (block);
        const int n = std::min (blockSize, length - start);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, in[(size_t) c].data() + start, n);
        p.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy_n (buffer.getReadPointer (c), n, out[(size_t) c].begin() + start);
    }
    return out;
}

// The limiter alone (pre-stage bypassed) at a threshold, unity output gain
// (auto-gain off, so the threshold leaves the gain where it is).
std::unique_ptr<LimiterFilter> limiter (double rate, float thresholdDb, bool truePeak, float lookahead = 0.2f)
{
    auto p = std::make_unique<LimiterFilter>();
    p->getCompressor().setParameter (13, 1.0f);
    p->prepareToPlay (rate, 512);
    p->setParameter (LimiterFilter::autoGainIndex, 0.0f);
    p->setParameter (LimiterFilter::gainIndex, 1.0f / 3.0f);
    p->setParameter (LimiterFilter::thresholdIndex, -thresholdDb / 20.0f);
    p->setParameter (LimiterFilter::lookaheadIndex, lookahead);
    p->setTruePeak (truePeak);
    return p;
}

double outputTruePeakDb (const Audio& out)
{
    double m = 0.0;
    for (const auto& channel : out)
        m = std::max (m, reference::truePeak16x (channel));
    return reference::toDb (m);
}

float scaled (float v, double db) { return (float) (v * std::pow (10.0, db / 20.0)); }
} // namespace

// Whatever the material, layout, rate and look-ahead, the output's peaks
// reconstructed at 16x stay within 0.05 dB of the threshold (the ceiling at
// unity gain), the isolated click included. Sample-peak mode is printed
// beside it for the record.
TEST (TruePeakLimiter, OutputTruePeakStaysUnderTheCeiling)
{
    enum class Layout { mono, linked, unlinked };
    const float thresholdDb = -6.0f;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto signals = reference::hardSignals (rate, (int) (rate * 0.06));
        // One sample 30 dB over the threshold in silence, the peak that the
        // smoothing's last weight used to let through.
        std::vector<float> click ((size_t) (rate * 0.06), 0.0f);
        click[click.size() / 2] = scaled (1.0f, thresholdDb + 30.0);
        signals.push_back ({ "click", click });

        for (const auto& s : signals)
            for (Layout layout : { Layout::mono, Layout::linked, Layout::unlinked })
            {
                SCOPED_TRACE (std::string (s.name) + " at " + std::to_string ((int) rate) + ", layout "
                              + std::to_string ((int) layout));
                Audio in;
                std::vector<float> loud (s.samples);
                for (auto& v : loud)
                    v = scaled (v, 6.0);
                in.push_back (loud);
                if (layout != Layout::mono)
                {
                    // A quieter, different right channel.
                    std::vector<float> other (loud.rbegin(), loud.rend());
                    for (auto& v : other)
                        v *= 0.7f;
                    in.push_back (other);
                }
                for (float lookahead : { 0.2f, 1.0f })
                {
                    auto p = limiter (rate, thresholdDb, true, lookahead);
                    p->setParameter (LimiterFilter::stereoLinkIndex, layout == Layout::unlinked ? 0.0f : 1.0f);
                    // Silence after the signal, so that all of it comes out:
                    // cut off while loud, the output would end in a step.
                    Audio padded (in);
                    for (auto& channel : padded)
                        channel.resize (channel.size() + (size_t) p->getLatencySamples() + 64, 0.0f);
                    const auto out = render (*p, padded);
                    const double truePeak = outputTruePeakDb (out);
                    EXPECT_LE (truePeak, thresholdDb + 0.05) << "look-ahead " << lookahead;
                    if (layout == Layout::linked && lookahead == 0.2f)
                    {
                        auto samplePeak = limiter (rate, thresholdDb, false, lookahead);
                        const auto before = render (*samplePeak, padded);
                        std::printf ("%-18s %6.0f Hz: over the ceiling at 16x: sample-peak mode %+.2f dB, "
                                     "true-peak mode %+.3f dB\n",
                                     s.name, rate, outputTruePeakDb (before) - thresholdDb, truePeak - thresholdDb);
                    }
                }
            }
    }
}

// The detector's delay comes out of the 5 ms: the audio is delayed by the
// reported latency in both modes and at any look-ahead.
TEST (TruePeakLimiter, LatencyIsTheRealDelayInBothModes)
{
    for (double rate : { 44100.0, 96000.0 })
        for (bool truePeak : { false, true })
            for (float lookahead : { 0.2f, 0.97f, 1.0f })
            {
                auto p = limiter (rate, 0.0f, truePeak, lookahead);
                const int latency = p->getLatencySamples();
                EXPECT_EQ (latency, LimiterFilter::maxLookaheadFor ((int) rate));
                Audio in (2, std::vector<float> (4096, 0.0f));
                in[0][1000] = 0.25f;
                in[1][1500] = -0.125f;
                const auto out = render (*p, in, 256);
                for (size_t i = 0; i < 4096; ++i)
                {
                    ASSERT_EQ (out[0][i], i == (size_t) (1000 + latency) ? 0.25f : 0.0f) << i;
                    ASSERT_EQ (out[1][i], i == (size_t) (1500 + latency) ? -0.125f : 0.0f) << i;
                }
            }
}

// Switching the mode while limiting neither moves the audio in time nor
// clicks: the output changes no faster than the signal, and no peak gets
// through while the other mode takes over.
TEST (TruePeakLimiter, SwitchingModesKeepsTimingAndDoesNotClick)
{
    const double rate = 48000.0;
    const float thresholdDb = -10.0f;
    Audio in (2, std::vector<float> ((size_t) rate));
    for (size_t i = 0; i < in[0].size(); ++i)
    {
        in[0][i] = (float) (0.9 * std::sin (2 * M_PI * 3000.0 * (double) i / rate + 0.4));
        in[1][i] = (float) (0.6 * std::sin (2 * M_PI * 170.0 * (double) i / rate));
    }
    // At look-ahead 0.9 and below both modes run the same look-ahead; above
    // it a switch is also a look-ahead change.
    for (float lookahead : { 0.2f, 0.9f })
    {
        auto p = limiter (rate, thresholdDb, false, lookahead);
        const int latency = p->getLatencySamples();
        const auto out = render (*p, in, 480, [&] (int block) { p->setTruePeak (block % 7 >= 3); });
        EXPECT_EQ (p->getLatencySamples(), latency);

        float steepestIn = 0.0f, steepestOut = 0.0f, loudest = 0.0f;
        for (size_t i = 4800; i < in[0].size(); ++i)
            for (size_t c = 0; c < 2; ++c)
            {
                steepestIn = std::max (steepestIn, std::abs (in[c][i] - in[c][i - 1]));
                steepestOut = std::max (steepestOut, std::abs (out[c][i] - out[c][i - 1]));
                loudest = std::max (loudest, std::abs (out[c][i]));
            }
        EXPECT_LE (steepestOut, steepestIn * scaled (1.0f, thresholdDb) / 0.9f * 1.05f) << lookahead;
        EXPECT_LE (reference::toDb (loudest), thresholdDb + 0.01) << lookahead;
    }
}

TEST (TruePeakLimiter, ModeTravelsInTheStateBlockAndOlderStatesLoadAsOff)
{
    LimiterFilter saved;
    saved.setTruePeak (true);
    juce::MemoryBlock block;
    saved.getStateInformation (block);

    LimiterFilter restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (restored.isTruePeak());

    // The same block without the value, as states saved before the mode
    // existed are: the mode goes off.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    xml->getChildByName (LimiterFilter::currentValuesTag)->removeAttribute (LimiterFilter::truePeakAttribute);
    juce::MemoryBlock older;
    juce::AudioProcessor::copyXmlToBinary (*xml, older);
    restored.setStateInformation (older.getData(), (int) older.getSize());
    EXPECT_FALSE (restored.isTruePeak());

    // Only 1 means on.
    xml->getChildByName (LimiterFilter::currentValuesTag)->setAttribute (LimiterFilter::truePeakAttribute, "0.5");
    juce::AudioProcessor::copyXmlToBinary (*xml, older);
    restored.setTruePeak (true);
    restored.setStateInformation (older.getData(), (int) older.getSize());
    EXPECT_FALSE (restored.isTruePeak());
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
