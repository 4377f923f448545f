#include "processor/LimiterFilter.h"
#include "compressor/CompressorFilter.h"
#include "processor/TruePeakDetector.h"
#include "processor/TruePeakLowPass.h"

#include "tests/support/IdealTruePeak.h"
#include "tests/support/LimiterRun.h"
#include "tests/support/TruePeakReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
using limiterrun::Audio;
using limiterrun::render;

float scaled (float v, double db) { return (float) (v * std::pow (10.0, db / 20.0)); }
} // namespace

// Whatever the material, layout, rate and look-ahead, the output's true peak
// stays within 0.05 dB of the threshold (the ceiling at unity gain) by the
// BS.1770 meter and within 0.1 dB by the ideal reconstruction: full-band
// material (clipped mixes and noise, naive squares, partials up to 0.49 fs,
// a tone cut off mid-cycle) and an isolated click, 12 dB into the limiter.
// Sample-peak mode is printed beside it for the record.
TEST (TruePeakLimiter, OutputTruePeakStaysUnderTheCeilingByBothMeters)
{
    enum class Layout { mono, linked, unlinked };
    const char* layoutNames[] = { "mono", "linked", "unlinked" };
    const float thresholdDb = -6.0f;
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto signals = reference::fullBandSignals (rate, (int) (rate * 0.1));
        // One sample 30 dB over the threshold in silence, the peak that the
        // smoothing's last weight used to let through.
        std::vector<float> click ((size_t) (rate * 0.1), 0.0f);
        click[click.size() / 2] = scaled (1.0f, thresholdDb + 30.0);
        signals.push_back ({ "click", click });

        for (const auto& s : signals)
            for (Layout layout : { Layout::mono, Layout::linked, Layout::unlinked })
            {
                SCOPED_TRACE (std::string (s.name) + " at " + std::to_string ((int) rate) + ", "
                              + layoutNames[(int) layout]);
                Audio in;
                std::vector<float> loud (s.samples);
                for (auto& v : loud)
                    v = scaled (v, 12.0);
                in.push_back (loud);
                if (layout != Layout::mono)
                {
                    // A quieter, different right channel.
                    std::vector<float> other (loud.rbegin(), loud.rend());
                    for (auto& v : other)
                        v *= 0.7f;
                    in.push_back (other);
                }
                // The shortest look-ahead everywhere, the longest the mode
                // allows at the rates a file is most often at.
                for (float lookahead : { 0.2f, 1.0f })
                {
                    if (lookahead == 1.0f && rate > 48000.0)
                        continue;
                    auto p = limiterrun::limiter (rate, thresholdDb, true, lookahead, layout != Layout::unlinked);
                    // Silence after the signal, so that all of it comes out:
                    // cut off while loud, the output would end in a step.
                    Audio padded (in);
                    for (auto& channel : padded)
                        channel.resize (channel.size() + (size_t) p->getLatencySamples() + 64, 0.0f);
                    const auto out = render (*p, padded, 512);
                    const auto overs = limiterrun::oversOf (out, rate, thresholdDb);
                    EXPECT_LE (overs.bs1770, 0.05) << "look-ahead " << lookahead;
                    EXPECT_LE (overs.ideal, 0.1) << "look-ahead " << lookahead;
                    if (layout == Layout::linked && lookahead == 0.2f)
                    {
                        auto samplePeak = limiterrun::limiter (rate, thresholdDb, false, lookahead);
                        const auto before = limiterrun::oversOf (render (*samplePeak, padded, 512), rate, thresholdDb);
                        std::printf ("%-36s %6.0f Hz, over the ceiling (BS.1770 / ideal): sample-peak mode "
                                     "%+.2f / %+.2f dB, true-peak mode %+.3f / %+.3f dB\n",
                                     s.name, rate, before.bs1770, before.ideal, overs.bs1770, overs.ideal);
                    }
                }
            }
    }
}

// The filter's and the detector's delays come out of the 5 ms: the audio is
// delayed by the reported latency in both modes and at any look-ahead. In
// true-peak mode a lone sample comes out as the filter's impulse response,
// centred on the same place.
TEST (TruePeakLimiter, LatencyIsTheRealDelayInBothModes)
{
    const TruePeakLowPass lowPass (LookaheadGainComputer::truePeakFilterDelay,
                                   LookaheadGainComputer::truePeakFilterCutoff,
                                   LookaheadGainComputer::truePeakFilterBeta);
    const auto& taps = lowPass.getTaps();
    const int reach = (int) taps.size() - 1;
    for (double rate : { 44100.0, 96000.0 })
        for (bool truePeak : { false, true })
            for (float lookahead : { 0.2f, 0.97f, 1.0f })
            {
                auto p = limiterrun::limiter (rate, 0.0f, truePeak, lookahead);
                const int latency = p->getLatencySamples();
                EXPECT_EQ (latency, LimiterFilter::maxLookaheadFor ((int) rate));
                Audio in (2, std::vector<float> (4096, 0.0f));
                in[0][1000] = 0.25f;
                in[1][1500] = -0.125f;
                const auto out = render (*p, in, 256);
                auto expected = [&] (int i, int at, float v)
                {
                    const int distance = std::abs (i - at);
                    if (! truePeak)
                        return i == at ? v : 0.0f;
                    return distance <= reach ? v * taps[(size_t) distance] : 0.0f;
                };
                for (int i = 0; i < 4096; ++i)
                {
                    ASSERT_EQ (out[0][(size_t) i], expected (i, 1000 + latency, 0.25f)) << i;
                    ASSERT_EQ (out[1][(size_t) i], expected (i, 1500 + latency, -0.125f)) << i;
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
        auto p = limiterrun::limiter (rate, thresholdDb, false, lookahead);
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
