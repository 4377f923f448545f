#include "processor/StoredSettings.h"
#include "processor/ParameterTable.h"

#include "compressor/StateNumber.h"
#include "compressor/StateText.h"

#include <cmath>
#include <cstdlib>

namespace
{
constexpr const char* stateTag = "MYPLUGINSETTINGS";
constexpr const char* currentValuesTag = "CURRENTVALUES";
} // namespace

bool StoredSettings::operator== (const StoredSettings& other) const noexcept
{
    // Only the stored indices and the switch are compared, so the unused meter entries never make
    // two settings differ.
    for (int index : storedParameters)
        if (values[(size_t) index] != other.values[(size_t) index])
            return false;
    return truePeak == other.truePeak;
}

void StoredSettings::writeTo (juce::XmlElement& current) const
{
    for (int index : storedParameters)
        current.setAttribute (parameterTable::nameOf (index), (double) values[(size_t) index]);
    current.setAttribute (truePeakAttribute, truePeak ? 1.0 : 0.0);
}

StoredSettings StoredSettings::readFrom (const juce::XmlElement& current, const StoredSettings& base)
{
    StoredSettings result = base;
    for (int index : storedParameters)
    {
        // A value that is not a plain, finite number counts as missing.
        if (const auto stored = compressor::StateNumber::read (current.getStringAttribute (parameterTable::nameOf (index))))
        {
            // An infinite or far out-of-range Gain or Threshold turns every
            // output sample infinite or NaN.
            const double lowest = index == parameterTable::gainIndex ? (double) (-1.0f / 3.0f) : 0.0;
            // Gain stored as 2.5 becomes 1.0 and -0.5 becomes -1/3; any other parameter stored as
            // -0.2 becomes 0.
            result.values[(size_t) index] = (float) juce::jlimit (lowest, 1.0, *stored);
        }
    }
    // Only an exact 1 turns the switch on; a missing attribute, or 0.5, leaves it off rather than
    // keeping base's.
    result.truePeak = compressor::StateNumber::read (current.getStringAttribute (truePeakAttribute)).value_or (0.0) == 1.0;
    return result;
}

bool StoredSettings::holdsValue (const juce::XmlElement& current, int index)
{
    return holdsValue (current, parameterTable::nameOf (index));
}

bool StoredSettings::holdsValue (const juce::XmlElement& current, const char* attribute)
{
    // Uses the same number reader as readFrom, so a value counts as present exactly when readFrom
    // would take it.
    return compressor::StateNumber::read (current.getStringAttribute (attribute)).has_value();
}

juce::String StoredSettings::toDocument (const juce::XmlElement& fixedAttributes) const
{
    juce::XmlElement xml (fixedAttributes);
    // Without this, a CURRENTVALUES already among the fixed attributes would sit before the new
    // one, and getChildByName would find the stale copy.
    xml.deleteAllChildElements();
    writeTo (*xml.createNewChildElement (currentValuesTag));
    return xml.toString();
}

std::optional<StoredSettings> StoredSettings::fromDocument (const juce::String& text, const StoredSettings& base)
{
    const auto utf8 = text.toStdString();
    // The same guarded parser as the state block's: the framework's own can
    // loop for ever on some invalid input.
    const auto xml = compressor::parseStateText (utf8.data(), (int) utf8.size());
    if (xml == nullptr || ! xml->hasTagName (stateTag))
        return std::nullopt;
    const auto* current = xml->getChildByName (currentValuesTag);
    // A state element without CURRENTVALUES gives no settings, rather than base unchanged, so
    // callers can tell it apart from a real reading.
    if (current == nullptr)
        return std::nullopt;
    return readFrom (*current, base);
}
