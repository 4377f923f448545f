/*
 * Checks the host-facing surface of CompressorFilter through its public calls: parameter names,
 * texts and defaults, its fixed answers on MIDI, editor and buses, ten program slots that keep
 * their own values, and saving and loading state. State blocks for the loader are built by
 * blockWithText, passed in by load, and judged by reading every parameter back with allParameters.
 * Each case builds fresh filters, so nothing is shared between tests. Within a test the order of
 * setCurrentProgram and setParameter calls matters, because written and loaded values land in the
 * current program slot.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compressor/CompressorFilter.h"

using compressor::CompressorFilter;

// Silences deprecated-declaration warnings on GCC-like compilers until the matching end macro on
// the last line, so the index-based parameter and channel calls below build quietly.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
    // A state block around any text: magic, little-endian length, text.
    juce::MemoryBlock blockWithText (const std::string& text, juce::int64 lengthField = -1,
                                     juce::uint32 magic = 0x21324356)
    {
        // A lengthField of -1 writes the real text size. Any other value is written as given,
        // which lets cases claim a length that is longer, shorter or negative.
        juce::MemoryOutputStream out;
        out.writeInt ((int) magic);
        // The cast keeps the low 32 bits, so the 0xffffff00 passed by the "negative length" case
        // is stored as -256.
        out.writeInt ((int) (lengthField < 0 ? (juce::int64) text.size() : lengthField));
        out.write (text.data(), text.size());
        return out.getMemoryBlock();
    }

    void load (CompressorFilter& c, const juce::MemoryBlock& block)
    {
        // Hands over the whole block, header bytes included, with its size narrowed to int.
        c.setStateInformation (block.getData(), (int) block.getSize());
    }

    std::vector<float> allParameters (CompressorFilter& c)
    {
        std::vector<float> values;

        // Reads indices in order, so two of these vectors compare equal only when every parameter
        // matches at the same index.
        for (int i = 0; i < CompressorFilter::numParameters; ++i)
            values.push_back (c.getParameter (i));

        return values;
    }
}

TEST (CompressorSurface, NamesTextsAndDefaultsAtConstruction)
{
    CompressorFilter c;
    // Writing zero to the spare slot changes no value this test checks. It forces the filter to
    // derive its shown values at least once before the texts are read.
    c.setParameter (CompressorFilter::spareIndex, 0.0f); // a first recomputation, as the owner's writes make

    struct Case { const char* name; const char* text; float defaultValue; };
    // One row per index. Rows 6 to 9 have names but no text, and rows 10 to 15 have neither. The
    // threshold text -16.00 matches the -40 to 0 span tested below: -40 + 40 × 0.6 = -16.
    const Case cases[CompressorFilter::numParameters] = {
        { "Thresh",       "-16.00", 0.6f },
        { "Ratio",        "1.56",   0.4f },
        { "Output",       "0.00",   0.0f },
        { "Attack",       "87.05",  0.2f },
        { "Release",      "44.29",  0.5f },
        { "Mix",          "100.00", 1.0f },
        { "Filtertype",   "",       0.0f },
        { "freq",         "",       0.5f },
        { "width",        "",       0.5f },
        { "filteredsolo", "",       0.0f },
        { "",             "",       0.0f },
        { "",             "",       0.0f },
        { "",             "",       0.0f },
        { "",             "",       0.0f },
        { "",             "",       0.0f },
        { "",             "",       0.0f },
    };

    // Sixteen, which is numParameters.
    EXPECT_EQ (c.getNumParameters(), 16);

    for (int i = 0; i < CompressorFilter::numParameters; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (c.getParameterName (i), cases[i].name);
        EXPECT_EQ (c.getParameterText (i), cases[i].text);
        EXPECT_EQ (c.getParameterDefaultValue (i), cases[i].defaultValue);
        // At construction each live value equals its reported default.
        EXPECT_EQ (c.getParameter (i), cases[i].defaultValue);
    }

    // Indices below zero, exactly one past the end, and far past it all give empty strings and
    // zero values rather than failing.
    for (int outside : { -1, 16, 1000 })
    {
        EXPECT_EQ (c.getParameterName (outside), "");
        EXPECT_EQ (c.getParameterText (outside), "");
        EXPECT_EQ (c.getParameter (outside), 0.0f);
        EXPECT_EQ (c.getParameterDefaultValue (outside), 0.0f);
    }
}

TEST (CompressorSurface, ValueTexts)
{
    struct Case { int index; float value; const char* text; };
    const Case cases[] = {
        { CompressorFilter::thresholdIndex, 0.0f,  "-40.00" },
        { CompressorFilter::thresholdIndex, 1.0f,  "0.00" },
        { CompressorFilter::ratioIndex,     1.0f,  "10.00" },
        { CompressorFilter::ratioIndex,     0.0f,  "1.00" },
        { CompressorFilter::levelIndex,     0.5f,  "20.00" },
        { CompressorFilter::mixIndex,       0.25f, "25.00" },
    };

    for (const auto& k : cases)
    {
        // A fresh filter per case, so each text follows a single write. Level 0.5 showing 20.00
        // and mix 0.25 showing 25.00 fit scales of 40 and 100.
        CompressorFilter c;
        c.setParameter (k.index, k.value);
        EXPECT_EQ (c.getParameterText (k.index), k.text) << k.index << " at " << k.value;
    }
}

// Half-times at 44.1 kHz: attack in microseconds, release in milliseconds.
TEST (CompressorSurface, AttackAndReleaseTexts)
{
    // Half-times at the four ends and middles of each range; 0.2 attack gives the 87.05 seen at
    // construction.
    struct Case { int index; float value; double halfTime; };
    const Case cases[] = {
        { CompressorFilter::attackIndex,  0.0f, 2.9199 },
        { CompressorFilter::attackIndex,  0.2f, 87.050 },
        { CompressorFilter::attackIndex,  0.5f, 1399.43 },
        { CompressorFilter::attackIndex,  1.0f, 125418.0 },
        { CompressorFilter::releaseIndex, 0.0f, 1.5639 },
        { CompressorFilter::releaseIndex, 0.5f, 44.290 },
        { CompressorFilter::releaseIndex, 0.6f, 86.367 },
        { CompressorFilter::releaseIndex, 1.0f, 1248.49 },
    };

    for (const auto& k : cases)
    {
        CompressorFilter c;
        c.setParameter (k.index, k.value);
        const auto text = c.getParameterText (k.index);
        // The tolerance is the larger of 0.005 and one part in ten thousand. That allows about
        // ±12.5 at 125418 but only ±0.005 at 2.9199.
        EXPECT_NEAR (text.getDoubleValue(), k.halfTime, std::max (0.005, k.halfTime * 1.0e-4)) << text;
        // Every text carries exactly two decimals, whatever its size.
        EXPECT_EQ (text.fromFirstOccurrenceOf (".", false, false).length(), 2) << text;
    }
}

TEST (CompressorSurface, FixedAnswers)
{
    CompressorFilter c;
    EXPECT_EQ (c.getName(), "CompressorFilter");
    EXPECT_EQ (c.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (c.acceptsMidi());
    EXPECT_FALSE (c.producesMidi());
    EXPECT_FALSE (c.hasEditor());
    EXPECT_EQ (c.createEditor(), nullptr);
    // Channel names are one-based: index 0 reads "1" and index 2 reads "3".
    EXPECT_EQ (c.getInputChannelName (0), "1");
    EXPECT_EQ (c.getOutputChannelName (2), "3");
    EXPECT_TRUE (c.isInputChannelStereoPair (5));
    EXPECT_TRUE (c.isOutputChannelStereoPair (0));

    // Never exposed to a host: its buses start inactive.
    ASSERT_EQ (c.getBusCount (true), 1);
    // Exactly one bus each way; the asserts stop the test before getBus is dereferenced.
    ASSERT_EQ (c.getBusCount (false), 1);
    EXPECT_EQ (c.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (c.getBus (false, 0)->getName(), "Output");
    EXPECT_FALSE (c.getBus (true, 0)->isEnabledByDefault());
    EXPECT_EQ (c.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    // One five-channel input and no output bus is still accepted.
    juce::AudioProcessor::BusesLayout odd;
    odd.inputBuses.add (juce::AudioChannelSet::discreteChannels (5));
    EXPECT_TRUE (c.isBusesLayoutSupported (odd));
}

TEST (CompressorSurface, ProgramsKeepTheirOwnValues)
{
    CompressorFilter c;
    // Ten slots, with slot 0 current at construction.
    EXPECT_EQ (c.getNumPrograms(), 10);
    EXPECT_EQ (c.getCurrentProgram(), 0);

    c.setCurrentProgram (3);
    EXPECT_EQ (c.getCurrentProgram(), 3);
    c.setParameter (CompressorFilter::thresholdIndex, 0.25f);
    c.setParameter (CompressorFilter::softkneeIndex, 1.0f);
    c.setParameter (CompressorFilter::filteredsoloIndex, 1.0f);
    c.setParameter (CompressorFilter::bypassIndex, 1.0f); // not part of a program

    c.setCurrentProgram (0);
    // Program 0 still holds the construction default 0.6, so the writes made while in slot 3
    // stayed there.
    EXPECT_EQ (c.getParameter (CompressorFilter::thresholdIndex), 0.6f);
    EXPECT_EQ (c.getParameter (CompressorFilter::softkneeIndex), 0.0f);
    EXPECT_EQ (c.getParameter (CompressorFilter::filteredsoloIndex), 0.0f);
    // Bypass kept its value across the switch, so it lives outside the slots.
    EXPECT_EQ (c.getParameter (CompressorFilter::bypassIndex), 1.0f);

    c.setCurrentProgram (3);
    EXPECT_EQ (c.getParameter (CompressorFilter::thresholdIndex), 0.25f);
    EXPECT_EQ (c.getParameter (CompressorFilter::softkneeIndex), 1.0f);
    EXPECT_EQ (c.getParameter (CompressorFilter::filteredsoloIndex), 1.0f);

    for (int outside : { -1, 10 })
    {
        // An out-of-range selection is ignored and slot 3 stays current. An out-of-range rename is
        // ignored, and asking for that name gives an empty string.
        c.setCurrentProgram (outside);
        EXPECT_EQ (c.getCurrentProgram(), 3);
        c.changeProgramName (outside, "nope");
        EXPECT_EQ (c.getProgramName (outside), "");
    }

    // Slot 9 starts named "Init" before being renamed.
    EXPECT_EQ (c.getProgramName (9), "Init");
    c.changeProgramName (9, "Drums");
    EXPECT_EQ (c.getProgramName (9), "Drums");
}

TEST (CompressorSurface, StateRoundTrip)
{
    CompressorFilter source;
    source.setCurrentProgram (4);
    // Nine distinct values for indices 0 to 8, so a value landing on the wrong index would show.
    const float values[] = { 0.3f, 0.8f, 0.1f, 0.7f, 0.2f, 0.5f, 0.6f, 0.3f, 0.9f };

    for (int i = 0; i < 9; ++i)
        source.setParameter (i, values[i]);

    for (int flag : { 9, 12, 13, 14, 15 })
        source.setParameter (flag, 1.0f);

    juce::MemoryBlock state;
    source.getStateInformation (state);

    // The saved block is readable as JUCE binary-wrapped XML.
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "MYPLUGINSETTINGS");
    EXPECT_EQ (xml->getAttributeName (0), "pluginVersion");
    EXPECT_EQ (xml->getIntAttribute ("pluginVersion"), 1);
    // Sixteen attributes in all, with pluginVersion first.
    EXPECT_EQ (xml->getNumAttributes(), 16);

    CompressorFilter target;
    target.changeProgramName (4, "Vocals");
    load (target, state);

    EXPECT_EQ (allParameters (target).size(), allParameters (source).size());

    for (int i = 0; i < CompressorFilter::numParameters; ++i)
    {
        // These two indices are left out of the comparison.
        if (i != CompressorFilter::keyLevelIndex && i != CompressorFilter::spareIndex)
        {
            EXPECT_EQ (target.getParameter (i), source.getParameter (i)) << i;
        }
    }

    // Loading also restores the saved current program.
    EXPECT_EQ (target.getCurrentProgram(), 4);
    EXPECT_EQ (target.getProgramName (4), "Vocals");

    // The loaded values went into slot 4 as well.
    target.setCurrentProgram (0);
    // Switching away and back reads slot 4's stored values, which shows the load wrote into the
    // slot and not only the live values.
    target.setCurrentProgram (4);

    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (target.getParameter (i), values[i]) << i;
}

TEST (CompressorSurface, EmptyStateElementFallsBackToItsDefaults)
{
    CompressorFilter c;
    // Four flags are switched on first, so the assertions below show which ones the load resets
    // and which it leaves.
    for (int flag : { 9, 13, 14, 15 })
        c.setParameter (flag, 1.0f);

    load (c, blockWithText ("<MYPLUGINSETTINGS/>"));

    // The first nine all become 0.5, not their construction defaults such as threshold 0.6.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (c.getParameter (i), 0.5f) << i;

    EXPECT_EQ (c.getParameter (CompressorFilter::filteredsoloIndex), 1.0f); // kept
    EXPECT_EQ (c.getParameter (CompressorFilter::sidechainIndex), 1.0f);    // 0.5 reads as on
    EXPECT_EQ (c.getParameter (CompressorFilter::bypassIndex), 0.0f);
    EXPECT_EQ (c.getParameter (CompressorFilter::grIndex), 0.0f);
    EXPECT_EQ (c.getParameter (CompressorFilter::softkneeIndex), 0.0f);
}

// What the loader makes of blocks it did not write. Before each load the
// threshold is 0.3 in program 1.
TEST (CompressorSurface, TolerantStateLoader)
{
    const std::string good = R"(<MYPLUGINSETTINGS threshold="0.7" curProgram="2"/>)";
    // One hundred thousand nested, unclosed elements follow the settings tag.
    std::string deep = "<MYPLUGINSETTINGS threshold=\"0.7\">";

    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    std::string garbage;
    // A fixed seed, so every run feeds the same 4096 bytes.
    juce::Random random (7);

    for (int i = 0; i < 4096; ++i)
        garbage += (char) random.nextInt (256);

    struct Case { const char* name; juce::MemoryBlock block; float threshold; int program; };
    // The outcomes show several rules. The magic number is not checked, and the tag matches
    // regardless of case. A foreign tag still sets the program but no parameters. The program is
    // read like atoi and clamped to 0 to 9. A length past the block's end still loads, while a
    // length that cuts the text loads nothing.
    const Case cases[] = {
        { "as written",                 blockWithText (good),                                                   0.7f, 2 },
        { "any magic number",           blockWithText (good, -1, 0),                                            0.7f, 2 },
        { "lower-case tag",             blockWithText (R"(<mypluginsettings threshold="0.7" curProgram="2"/>)"), 0.7f, 2 },
        { "with an XML header",         blockWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + good),     0.7f, 2 },
        { "other tag sets the program", blockWithText (R"(<OTHER threshold="0.7" curProgram="2"/>)"),            0.3f, 2 },
        { "other tag, no program",      blockWithText (R"(<OTHER threshold="0.7"/>)"),                           0.3f, 0 },
        { "program above the slots",    blockWithText (R"(<MYPLUGINSETTINGS threshold="0.7" curProgram="12"/>)"), 0.7f, 9 },
        { "negative program",           blockWithText (R"(<MYPLUGINSETTINGS threshold="0.7" curProgram="-3"/>)"), 0.7f, 0 },
        { "program read like atoi",     blockWithText (R"(<MYPLUGINSETTINGS threshold="0.7" curProgram=" +7x"/>)"), 0.7f, 7 },
        { "huge program",               blockWithText (R"(<MYPLUGINSETTINGS curProgram="99999999999999999999" threshold="0.7"/>)"), 0.7f, 9 },
        { "length beyond the block",    blockWithText (good, 100000),                                           0.7f, 2 },
        { "length cuts the text",       blockWithText (good, 30),                                               0.3f, 1 },
        { "zero length",                blockWithText (good, 0),                                                0.3f, 1 },
        { "negative length",            blockWithText (good, 0xffffff00),                                       0.3f, 1 },
        { "header only",                blockWithText (""),                                                     0.3f, 1 },
        { "text starts with zero",      blockWithText (std::string (1, '\0') + good),                           0.3f, 1 },
        { "not XML",                    blockWithText ("threshold=0.7"),                                        0.3f, 1 },
        { "random bytes",               blockWithText (garbage),                                                0.3f, 1 },
        { "invalid UTF-8",              blockWithText ("<MYPLUGINSETTINGS threshold=\"0.7\" x=\"\xc3\x28\"/>"),   0.3f, 1 },
        { "cut UTF-8 at the end",       blockWithText (good + "\xe2\x82"),                                       0.3f, 1 },
        { "self-expanding entity",      blockWithText ("<!DOCTYPE x [<!ENTITY a \"&&a;\">]><MYPLUGINSETTINGS threshold=\"&a;\"/>"), 0.3f, 1 },
        { "deep nesting",               blockWithText (deep),                                                   0.3f, 1 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        CompressorFilter c;
        // Baseline before each load: program 1 with threshold 0.3. A rejected block must leave
        // both as they are.
        c.setCurrentProgram (1);
        c.setParameter (CompressorFilter::thresholdIndex, 0.3f);

        load (c, k.block);

        EXPECT_EQ (c.getParameter (CompressorFilter::thresholdIndex), k.threshold);
        EXPECT_EQ (c.getCurrentProgram(), k.program);

        // Loaded values land in the current slot.
        if (k.threshold == 0.7f)
        {
            // Moves to the next slot, wrapping 9 to 0, and then back again.
            c.setCurrentProgram ((k.program + 1) % CompressorFilter::numPrograms);
            c.setCurrentProgram (k.program);
            EXPECT_EQ (c.getParameter (CompressorFilter::thresholdIndex), 0.7f);
        }
    }

    // Blocks too short to hold a length, and no data at all.
    CompressorFilter c;
    const auto before = allParameters (c);
    // Sizes 0, 1 and 7 are all shorter than the eight-byte header of magic and length.
    const char tiny[] = { 'V', 'C', '2', '!', 1, 0, 0 };

    for (int size : { 0, 1, 7 })
        c.setStateInformation (tiny, size);

    // A null pointer with a non-zero size must also be ignored.
    c.setStateInformation (nullptr, 100);
    EXPECT_EQ (allParameters (c), before);
}

// Restores the warnings silenced at the top.
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
