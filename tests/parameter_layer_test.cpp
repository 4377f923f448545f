// The processor as hosts see it beyond the table: the bypass and True Peak
// as host parameters, the factory programs, and the settings a project, a
// preset or an A/B slot keeps.

#include "processor/FactoryPresets.h"
#include "processor/LimiterFilter.h"
#include "tests/hosting/RenderJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
using Audio = std::vector<std::vector<float>>;

// The hosting checks' stimulus (a swell up to +3.5 dBFS) through a
// processor; `beforeBlock` runs before each block.
Audio render (LimiterFilter& p, int blocks, const std::function<void (int)>& beforeBlock = {})
{
    hosting::RenderJob job;
    job.numSamples = blocks * job.blockSize;
    const auto input = hosting::makeStimulus (job);
    p.prepareToPlay (job.sampleRate, job.blockSize);
    Audio out (2, std::vector<float> ((size_t) job.numSamples));
    juce::AudioBuffer<float> buffer (2, job.blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        if (beforeBlock)
            beforeBlock (b);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + b * job.blockSize, job.blockSize);
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy_n (buffer.getReadPointer (c), job.blockSize, out[(size_t) c].begin() + b * job.blockSize);
    }
    return out;
}

float ceilingLinear (const StoredSettings& s)
{
    return std::pow (10.0f, -s.values[LimiterFilter::ceilingIndex]);
}

// The largest value of the band-limited waveform between samples from and
// to, at eight points per sample, reconstructed from the whole signal (a
// Hann-windowed sinc 256 taps long): a stretch cut out and measured alone
// would ring at its cut edges.
double localTruePeak (const std::vector<float>& x, size_t from, size_t to)
{
    constexpr int half = 128;
    double peak = 0.0;
    for (size_t i = from; i < to; ++i)
        for (int k = 0; k < 8; ++k)
        {
            const double t = (double) i + k / 8.0;
            double sum = 0.0;
            for (long j = (long) i - half + 1; j <= (long) i + half; ++j)
            {
                if (j < 0 || j >= (long) x.size())
                    continue;
                const double d = t - (double) j;
                const double sinc = d == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * d) / (juce::MathConstants<double>::pi * d);
                const double window = 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * d / (half + 1));
                sum += (double) x[(size_t) j] * sinc * window;
            }
            peak = std::max (peak, std::abs (sum));
        }
    return peak;
}
} // namespace

TEST (HostParameters, TheTableThenTheBypassThenTruePeak)
{
    LimiterFilter p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), LimiterFilter::numHostParameters);
    ASSERT_EQ (p.getNumParameters(), params.size());   // else the wrappers fall back to 19 legacy ones
    for (int i = 0; i < params.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, "p" + juce::String (i));
        EXPECT_EQ (params[i]->getParameterIndex(), i);
        EXPECT_EQ (params[i]->getName (100), p.getParameterName (i));
        EXPECT_EQ (params[i]->getDefaultValue(), p.getParameterDefaultValue (i));
        EXPECT_EQ (params[i]->isAutomatable(), p.isParameterAutomatable (i));
    }
    EXPECT_EQ (p.getBypassParameter(), params[LimiterFilter::bypassIndex]);
    EXPECT_EQ (p.getParameterName (LimiterFilter::bypassIndex), "Bypass");
    EXPECT_EQ (p.getParameterName (LimiterFilter::truePeakIndex), "True Peak");
    for (int i : { (int) LimiterFilter::bypassIndex, (int) LimiterFilter::truePeakIndex })
    {
        EXPECT_TRUE (params[i]->isBoolean());
        EXPECT_EQ (params[i]->getNumSteps(), 2);
        EXPECT_TRUE (params[i]->isAutomatable());
        EXPECT_EQ (params[i]->getDefaultValue(), 0.0f);
        EXPECT_EQ (params[i]->getText (1.0f, 10), "On");
        EXPECT_EQ (params[i]->getValueForText ("off"), 0.0f);
    }
    // Outside the table as before: nothing there.
    EXPECT_EQ (p.getParameterName (LimiterFilter::numHostParameters), "");
    EXPECT_EQ (p.getParameter (LimiterFilter::numHostParameters), 0.0f);
}

// A host's write of parameter 20 and the window's switch take the same road:
// the audio thread finds the mode at its next block either way.
TEST (HostParameters, TruePeakAutomationSwitchesTheModeAsTheWindowDoes)
{
    constexpr int blocks = 48, switchOn = 9, switchOff = 33;
    LimiterFilter automated, switched;
    for (auto* p : { &automated, &switched })
        p->setParameter (LimiterFilter::ceilingIndex, 0.05f);   // -1 dB
    const auto viaHost = render (automated, blocks, [&] (int b)
    {
        if (b == switchOn || b == switchOff)
            automated.getParameters()[LimiterFilter::truePeakIndex]->setValue (b == switchOn ? 1.0f : 0.0f);
    });
    EXPECT_FALSE (automated.isTruePeak());
    const auto viaWindow = render (switched, blocks, [&] (int b)
    {
        if (b == switchOn || b == switchOff)
            switched.setTruePeak (b == switchOn);
    });
    EXPECT_EQ (viaHost, viaWindow);

    // And the mode did change: not what the limiter makes with it left off.
    LimiterFilter never;
    never.setParameter (LimiterFilter::ceilingIndex, 0.05f);
    EXPECT_NE (render (never, blocks), viaHost);
}

TEST (HostParameters, BypassParameterPassesTheInputDelayedByTheLatency)
{
    LimiterFilter p;
    hosting::RenderJob job;
    const auto input = hosting::makeStimulus (job);
    const auto out = render (p, 24, [&] (int b) { if (b == 2) p.getBypassParameter()->setValue (1.0f); });
    EXPECT_TRUE (p.isHostBypassed());
    const size_t latency = (size_t) p.getLatencySamples();
    for (size_t i = 4 * 512; i < out[0].size(); ++i)
        ASSERT_EQ (out[0][i], input[0][i - latency]) << i;
}

TEST (Programs, NamedFactorySettingsWithTodaysAtProgramZero)
{
    LimiterFilter p;
    ASSERT_GE (p.getNumPrograms(), 6);
    std::set<juce::String> names;
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        EXPECT_TRUE (p.getProgramName (i).isNotEmpty()) << i;
        names.insert (p.getProgramName (i));
    }
    EXPECT_EQ (names.size(), (size_t) p.getNumPrograms());
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (factoryPresets::settingsOf (0, p.getFreshSettings()), p.getFreshSettings());
    EXPECT_EQ (p.getSettings(), p.getFreshSettings());

    for (int i = p.getNumPrograms() - 1; i >= 0; --i)
    {
        p.setCurrentProgram (i);
        EXPECT_EQ (p.getCurrentProgram(), i);
        EXPECT_EQ (p.getSettings(), factoryPresets::settingsOf (i, p.getFreshSettings())) << p.getProgramName (i);
    }
    p.setCurrentProgram (p.getNumPrograms());
    p.setCurrentProgram (-1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
}

// Programs chosen while audio runs: never a sample above the higher of the
// two ceilings at a switch, and the true-peak programs' ceilings held once
// settled (100 ms on).
TEST (Programs, SwitchingWhileAudioRunsMakesNoOver)
{
    LimiterFilter p;
    const int count = p.getNumPrograms();
    // Long enough for the true-peak programs to be measured once settled
    // (the moves between them are the gain computer's, checked with it).
    constexpr int blocksEach = 16;
    constexpr size_t settled = 4410;
    std::vector<StoredSettings> chosen;
    std::vector<int> programs;
    const auto out = render (p, count * 2 * blocksEach, [&] (int b)
    {
        if (b % blocksEach == 0)
        {
            const int program = (b / blocksEach * 3 + 1) % count;   // jumps about, every program twice
            p.setCurrentProgram (program);
            chosen.push_back (factoryPresets::settingsOf (program, p.getFreshSettings()));
            programs.push_back (program);
        }
    });
    for (size_t k = 0; k < chosen.size(); ++k)
    {
        SCOPED_TRACE (p.getProgramName (programs[k]) + " after " + (k > 0 ? p.getProgramName (programs[k - 1]) : "nothing"));
        const float allowed = std::max (ceilingLinear (chosen[k]), k > 0 ? ceilingLinear (chosen[k - 1]) : 0.0f);
        const size_t from = k * blocksEach * 512, to = from + blocksEach * 512;
        for (const auto& channel : out)
            for (size_t i = from; i < to; ++i)
                ASSERT_LE (std::abs (channel[i]), allowed * 1.0001f) << "switch " << k << " sample " << i;
        if (chosen[k].truePeak)
        {
            for (const auto& channel : out)
            {
                // (Short of the signal's cut-off end, where the reconstruction rings.)
                EXPECT_LE (localTruePeak (channel, from + settled, to - 256), (double) ceilingLinear (chosen[k]) * 1.006) << "switch " << k;
            }
        }
    }
}

TEST (StoredSettingsFiles, ADocumentCarriesEverySettingAndDamageIsHeld)
{
    LimiterFilter p;
    StoredSettings s = p.getFreshSettings();
    for (int index : StoredSettings::storedParameters)
        s.values[(size_t) index] = 0.2f + 0.03f * (float) index;
    s.values[LimiterFilter::autoGainIndex] = 0.0f;
    s.truePeak = true;
    const auto text = p.settingsDocument (s);
    EXPECT_TRUE (text.startsWith ("<?xml")) << text;
    EXPECT_TRUE (text.contains ("Threshold=")) << text;
    EXPECT_EQ (StoredSettings::fromDocument (text, p.getFreshSettings()), s);

    // Hand-edited: out of range, not a number, missing; the rest read.
    auto damaged = text.replace ("LookAhead=\"", "LookAhead=\"7").replace ("Attack=\"", "Attack=\"x");
    damaged = damaged.replace ("TruePeak=\"1.0\"", "");
    const auto read = StoredSettings::fromDocument (damaged, p.getFreshSettings());
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->values[LimiterFilter::lookaheadIndex], 1.0f);
    EXPECT_EQ (read->values[LimiterFilter::attackIndex], p.getFreshSettings().values[LimiterFilter::attackIndex]);
    EXPECT_EQ (read->values[LimiterFilter::ceilingIndex], s.values[LimiterFilter::ceilingIndex]);
    EXPECT_FALSE (read->truePeak);

    for (const char* notAPreset : { "", "<CURRENTVALUES/>", "<MYPLUGINSETTINGS/>", "\xff\xfe<", "<MYPLUGINSETTINGS><CURRENTVALUES" })
        EXPECT_FALSE (StoredSettings::fromDocument (notAPreset, p.getFreshSettings()).has_value()) << notAPreset;
}

// A project keeps the bypass and the A/B slots; one that never used them
// is the block it always was.
TEST (LimiterState, BypassAndCompareSlotsTravelOnlyWhenUsed)
{
    LimiterFilter fresh, used;
    juce::MemoryBlock freshBlock, usedBlock;
    fresh.getStateInformation (freshBlock);
    EXPECT_FALSE (freshBlock.toString().contains ("COMPARE"));
    EXPECT_FALSE (freshBlock.toString().contains ("Bypass"));

    used.setParameter (LimiterFilter::bypassIndex, 1.0f);
    auto b = used.getFreshSettings();
    b.values[LimiterFilter::thresholdIndex] = 0.4f;
    used.getCompareSlots().set (1, b);
    used.setParameter (LimiterFilter::thresholdIndex, 0.25f);
    used.getStateInformation (usedBlock);

    LimiterFilter reopened;
    reopened.setStateInformation (usedBlock.getData(), (int) usedBlock.getSize());
    EXPECT_TRUE (reopened.isHostBypassed());
    EXPECT_EQ (reopened.getParameter (LimiterFilter::thresholdIndex), 0.25f);
    EXPECT_EQ (reopened.getCompareSlots().getActive(), 0);
    ASSERT_TRUE (reopened.getCompareSlots().get (1).has_value());
    EXPECT_EQ (*reopened.getCompareSlots().get (1), b);

    // The fresh block loaded over a used processor clears both.
    reopened.setStateInformation (freshBlock.getData(), (int) freshBlock.getSize());
    EXPECT_FALSE (reopened.isHostBypassed());
    EXPECT_TRUE (reopened.getCompareSlots().isUnused());
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
