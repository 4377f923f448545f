/*
 * Builds the state element from the parameters' defaults and reads one back from a host's block.
 * fixedElement writes each default under its fixed attribute name. read checks the block's
 * eight-byte header (the magic number, then the stored text length), trims that length to the
 * bytes actually present, and parses the text with the guarded parser. Only an element carrying
 * the state tag is returned.
 */
#include "processor/StateBlock.h"
#include "processor/ParameterTable.h"

#include "compressor/StateText.h"

#include <algorithm>

namespace stateBlock
{
juce::XmlElement fixedElement (const float* defaultValues)
{
    using namespace parameterTable;
    juce::XmlElement xml (tag);
    xml.setAttribute ("pluginVersion", 1);
    xml.setAttribute ("gain", (double) defaultValues[gainIndex]);
    xml.setAttribute ("threshold", (double) defaultValues[thresholdIndex]);
    xml.setAttribute ("AutoGain", (double) defaultValues[autoGainIndex]);
    xml.setAttribute ("saturation", (double) defaultValues[saturationIndex]);
    xml.setAttribute ("satstrength", (double) defaultValues[satStrengthIndex]);
    xml.setAttribute ("dither", (double) defaultValues[ditherIndex]);
    xml.setAttribute ("attack", (double) defaultValues[attackIndex]);
    xml.setAttribute ("release", (double) defaultValues[releaseIndex]);
    xml.setAttribute ("peakhold", (double) defaultValues[peakIndex]);
    xml.setAttribute ("mode", (double) defaultValues[modeIndex]);
    xml.setAttribute ("ceiling", (double) defaultValues[ceilingIndex]);
    xml.setAttribute ("advanced", (double) defaultValues[advancedIndex]);
    xml.setAttribute ("stereolink", (double) defaultValues[stereoLinkIndex]);
    xml.setAttribute ("lookahead", (double) defaultValues[lookaheadIndex]);
    return xml;
}

std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes)
{
    // A block of eight bytes or fewer is all header and holds no text to parse.
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return nullptr;

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    // The text is read up to the stored length, but never past the data: 100 bytes with a stored
    // length of 200 parse 92.
    const int length = std::min (sizeInBytes - 8, storedLength);
    // A stored length read back as zero or negative (an unsigned value above the int range turns
    // negative) yields null.
    if (length <= 0)
        return nullptr;

    auto xml = compressor::parseStateText (bytes + 8, length);
    if (xml == nullptr || ! xml->hasTagName (tag))
        return nullptr;
    return xml;
}
} // namespace stateBlock
