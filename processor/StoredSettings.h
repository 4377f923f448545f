#pragma once

#include <JuceHeader.h>

#include <array>
#include <memory>
#include <optional>

// Everything a user sets that a project, a preset, an A/B slot or an undo
// step keeps: the stored parameters (the table's settings, not its meters)
// and the true-peak switch. Written as the attributes of the state block's
// CURRENTVALUES element, under the parameters' names, so that a preset file
// is a state block's text and a state block is a preset.
struct StoredSettings
{
    // The parameter indices kept, in the order they are written.
    static constexpr int storedParameters[] = { 0, 1, 2, 3, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18 };
    static constexpr int tableSize = 19;
    static constexpr const char* truePeakAttribute = "TruePeak";

    // By parameter index; the meters' entries are unused and stay 0.
    std::array<float, tableSize> values {};
    bool truePeak = false;

    bool operator== (const StoredSettings& other) const noexcept;
    bool operator!= (const StoredSettings& other) const noexcept { return ! operator== (other); }

    // The attributes of a CURRENTVALUES element.
    void writeTo (juce::XmlElement& current) const;
    // Read from a CURRENTVALUES element over `base`: a value missing or not
    // a finite number keeps base's; the rest are held to their range (0..1;
    // Gain down to -1/3, the reach of the auto-gain rule), since damaged or
    // hand-edited files carry values no control can make. True Peak is on
    // only when stored as 1: a block from before the switch was made with
    // sample peaks.
    static StoredSettings readFrom (const juce::XmlElement& current, const StoredSettings& base);
    // Whether the element holds a finite number for the parameter (by its
    // name) or under the attribute.
    static bool holdsValue (const juce::XmlElement& current, int index);
    static bool holdsValue (const juce::XmlElement& current, const char* attribute);

    // A whole state element (the fixed attributes of the processor's state
    // block, then CURRENTVALUES) as readable text: what a preset file holds.
    juce::String toDocument (const juce::XmlElement& fixedAttributes) const;
    // The settings in a state element's text (or a preset file's), over
    // `base`; none when the text is not such an element.
    static std::optional<StoredSettings> fromDocument (const juce::String& text, const StoredSettings& base);
};
