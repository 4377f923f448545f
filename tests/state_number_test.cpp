// The numbers of stored states: every text the framework writes, and every
// plain number, reads exactly as the framework's own reader gives it; other
// text reads as nothing before any parser sees it. The fuzzers' seeds load
// cleanly into both processors.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compressor/CompressorFilter.h"
#include "compressor/StateNumber.h"
#include "processor/LimiterFilter.h"

using compressor::StateNumber;

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
std::uint64_t bitsOf (double value)
{
    std::uint64_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

// The text the framework stores for a double attribute.
juce::String writtenText (double value)
{
    juce::XmlElement element ("X");
    element.setAttribute ("v", value);
    return element.getStringAttribute ("v");
}

// The framework's reading and ours, compared bit for bit.
void expectFrameworkReading (const juce::String& text)
{
    const auto read = StateNumber::read (text);
    ASSERT_TRUE (read.has_value()) << text;
    EXPECT_EQ (bitsOf (*read), bitsOf (text.getDoubleValue())) << text;
}

juce::MemoryBlock seedBlock (const juce::File& seed)
{
    // As the fuzzers take a seed whose first byte is odd: the rest is the
    // text of a state block.
    juce::MemoryBlock bytes;
    seed.loadFileAsData (bytes);
    juce::MemoryBlock block;
    if (bytes.getSize() > 0 && (static_cast<const unsigned char*> (bytes.getData())[0] & 1) != 0)
    {
        const auto length = (juce::uint32) (bytes.getSize() - 1);
        block.append ("VC2!", 4);
        block.append (&length, 4);
        block.append (static_cast<const char*> (bytes.getData()) + 1, length);
    }
    else
    {
        block = bytes;
    }
    return block;
}

juce::File seedFolder (const char* name)
{
    return juce::File (VELTRANE_SOURCE_DIR).getChildFile ("fuzz/seeds").getChildFile (name);
}
} // namespace

TEST (StateNumber, WhatTheFrameworkWritesReadsAsTheFrameworkReadsIt)
{
    // Every stored value is a float widened to double; the compressor stores
    // its live fields, which a state may have set to anything.
    std::vector<double> values = { 0.0, -0.0, 1.0, -1.0, 0.5, 1.0 / 3.0, (double) (1.0f / 3.0f),
                                   (double) 0.005f, (double) (10.0f / 99.0f), (double) 0.6f, (double) 0.2f,
                                   (double) (-1.0f / 3.0f), 1.0e-5, 9.99e-6, 1.0e6, 999999.9, 12345.678,
                                   1.0e-300, 4.9e-324, 1.7976931348623157e308, -2.5e-310, (double) FLT_MAX };
    juce::Random random (33);
    for (int i = 0; i < 20000; ++i)
    {
        values.push_back ((double) (random.nextFloat() * 3.0f - 1.0f));
        const double mantissa = random.nextDouble() * 2.0 - 1.0;
        values.push_back (mantissa * std::pow (10.0, random.nextInt ({ -320, 309 })));
    }

    for (double value : values)
    {
        // The text of the largest doubles rounds up past the largest double,
        // and the framework reads it as infinite: no value, like any
        // infinite one.
        const auto text = writtenText (value);
        if (std::isfinite (text.getDoubleValue()))
            expectFrameworkReading (text);
        else
            EXPECT_FALSE (StateNumber::read (text).has_value()) << text;
        if (HasFailure())
            return;
    }
}

TEST (StateNumber, FloatsWrittenByTheFrameworkComeBackBitForBit)
{
    // What both processors store: any float, widened. The limiter read them
    // with strtod before; both readings give the float back.
    juce::Random random (34);
    for (int i = 0; i < 100000; ++i)
    {
        const auto bits = (std::uint32_t) random.nextInt();
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        if (! std::isfinite (value))
            continue;
        const auto text = writtenText ((double) value);
        const auto read = StateNumber::read (text);
        ASSERT_TRUE (read.has_value()) << text;
        ASSERT_EQ ((float) *read, value) << text;
        ASSERT_EQ ((float) std::strtod (text.toRawUTF8(), nullptr), value) << text;
    }
}

TEST (StateNumber, PlainNumbersReadAsTheFrameworkReadsThem)
{
    const char* const texts[] = {
        "0.5", " 0.7 ", "\t-0.25\n", "+1", "1.", ".5", "-0", "007", "1E-3", "1e+2", "2.5e-0005",
        "1e00000000000000000000000000001",                    // leading zeros of the exponent do not count
        "00000000000000000000000000000000000000000000000000000000000.5", // 61 characters
        "0.0000000000000000001",                              // the framework keeps 18 digits after the point
        "123456789012345678901234567890", "0.33333333333333333333333333",
        "1e-400", "-1e-9999", "4.9e-324", "1.7976931348623157e308", "9999e-4",
    };
    for (const char* text : texts)
        expectFrameworkReading (text);

    EXPECT_EQ (StateNumber::read ("2.5e-1"), 0.25);
    EXPECT_EQ (StateNumber::read ("1e-400"), 0.0);
}

TEST (StateNumber, OtherTextReadsAsNothing)
{
    const std::string tooLong = "0." + std::string (62, '0') + "1"; // 65 characters
    const std::string texts[] = {
        "1.e0000020000000000000000000000000v4",  // overflowed the framework's exponent
        "1.e0000020000000000000000000000000",    // the same without the letter
        "1e10000", "-1e99999", "1e400", "-1e309", // out of range or infinite
        "", "   ", "abc", "0.5abc", "0.5 x", "0,5", "1.2.3", "--1", "+-1", "1e", "1e+", "1e-", "e5",
        ".", "-", "+", ".e1", "0x10", "1 2", "nan", "-nan", "NaN", "inf", "-inf", "Infinity",
        "\xd9\xa3",           // an Arabic-Indic digit
        "\xef\xbc\x91",       // a full-width digit
        "0.5\xc2\xa0",        // a non-breaking space
        tooLong,
    };
    for (const auto& text : texts)
        EXPECT_FALSE (StateNumber::read (juce::String::fromUTF8 (text.data(), (int) text.size())).has_value())
            << text;
}

// The text the fuzzers found undefined behaviour with, as their seed holds
// it: the compressor loads everything else in the state and the ratio as if
// it were missing.
TEST (StateNumber, LongExponentSeedLoadsTheRatioAsMissing)
{
    const auto block = seedBlock (seedFolder ("compressor").getChildFile ("ratio-long-exponent.xml"));
    compressor::CompressorFilter c;
    c.setParameter (compressor::CompressorFilter::ratioIndex, 0.9f);
    c.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (c.getParameter (compressor::CompressorFilter::ratioIndex), 0.5f);
    EXPECT_EQ (c.getParameter (compressor::CompressorFilter::filtertypeIndex), 3.0f);
    EXPECT_EQ (c.getParameter (compressor::CompressorFilter::freqIndex), 0.3f);
    EXPECT_EQ (c.getParameter (compressor::CompressorFilter::softkneeIndex), 1.0f);
    EXPECT_EQ (c.getCurrentProgram(), 4);
}

// Each numeric attribute of the compressor's state, with a text that is no
// plain number, loads as that attribute's missing value; plain numbers
// around blanks load as before.
TEST (StateNumber, CompressorAttributesThatAreNoNumbersLoadAsMissing)
{
    struct Case { const char* text; float ratio; float solo; float side; };
    const Case cases[] = {
        { "1.e0000020000000000000000000000000v4", 0.5f, 1.0f, 1.0f },
        { "nan", 0.5f, 1.0f, 1.0f }, { "-inf", 0.5f, 1.0f, 1.0f }, { "0.25abc", 0.5f, 1.0f, 1.0f },
        { "", 0.5f, 1.0f, 1.0f },    { " 0.25 ", 0.25f, 1.0f, 1.0f }, { "0e5", 0.0f, 0.0f, 0.0f },
    };
    for (const auto& k : cases)
    {
        juce::XmlElement xml ("MYPLUGINSETTINGS");
        for (const char* name : { "ratio", "filteredsolo", "sidechain" })
            xml.setAttribute (name, k.text);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);

        compressor::CompressorFilter c;
        c.setParameter (compressor::CompressorFilter::filteredsoloIndex, 1.0f); // missing keeps it
        c.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (c.getParameter (compressor::CompressorFilter::ratioIndex), k.ratio) << k.text;
        EXPECT_EQ (c.getParameter (compressor::CompressorFilter::filteredsoloIndex), k.solo) << k.text;
        EXPECT_EQ (c.getParameter (compressor::CompressorFilter::sidechainIndex), k.side) << k.text;
    }
}

// The limiter's seed with long exponents and other damaged numbers: those
// keep what the processor had, the rest load.
TEST (StateNumber, LimiterSeedWithDamagedNumbersKeepsThoseValues)
{
    const auto block = seedBlock (seedFolder ("limiter").getChildFile ("long-exponents.xml"));
    LimiterFilter p;
    for (int index : { 0, 1, 3, 13, 14 })
        p.setParameter (index, 0.123f);
    p.setTruePeak (true);
    p.setStateInformation (block.getData(), (int) block.getSize());

    for (int index : { 0, 1, 3, 13, 14 }) // Threshold, Gain, SatStrength, Attack, Release
        EXPECT_EQ (p.getParameter (index), 0.123f) << index;
    EXPECT_EQ (p.getParameter (15), 0.1f);
    EXPECT_EQ (p.getParameter (18), 0.5f);
    EXPECT_FALSE (p.isTruePeak());
}

// What the fuzzers start from loads into both processors without a fault
// (the sanitizer build runs this too) and leaves no parameter NaN.
TEST (StateNumber, EveryFuzzSeedLoadsCleanly)
{
    int seeds = 0;
    for (const char* which : { "limiter", "compressor" })
    {
        for (const auto& seed : seedFolder (which).findChildFiles (juce::File::findFiles, false))
        {
            SCOPED_TRACE (seed.getFullPathName());
            const auto block = seedBlock (seed);
            std::unique_ptr<juce::AudioProcessor> p;
            if (std::strcmp (which, "limiter") == 0)
                p = std::make_unique<LimiterFilter>();
            else
                p = std::make_unique<compressor::CompressorFilter>();
            p->setStateInformation (block.getData(), (int) block.getSize());
            for (int i = 0; i < p->getNumParameters(); ++i)
                EXPECT_FALSE (std::isnan (p->getParameter (i))) << i;
            ++seeds;
        }
    }
    EXPECT_GE (seeds, 4);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
