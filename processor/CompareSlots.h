#pragma once

#include "processor/StoredSettings.h"

#include <JuceHeader.h>

#include <optional>

// The window's A/B compare: two slots of settings and which one is live.
// The live slot's settings are the processor's own; the other slot keeps
// what the user set there, saved with the project in a child element of the
// state block. A state without one (any state saved before A/B existed)
// loads with A live and B empty. Any thread (a host may save while the
// window switches): a lock guards the slots; never the audio thread.
class CompareSlots
{
public:
    static constexpr const char* tag = "COMPARE";

    int getActive() const;
    // What the slot keeps; none for an empty slot. The live slot's entry
    // is whatever it held when it was last left, not the live settings.
    std::optional<StoredSettings> get (int slot) const;
    void set (int slot, const StoredSettings& settings);
    void setActive (int slot);
    // True while nothing was ever put in either slot and A is live.
    bool isUnused() const;

    // The live slot is written with the live settings.
    void writeTo (juce::XmlElement& parent, const StoredSettings& live) const;
    // Missing or damaged parts fall back to A live and empty slots; values
    // are read over `fresh` (see StoredSettings::readFrom).
    void readFrom (const juce::XmlElement& parent, const StoredSettings& fresh);

private:
    juce::CriticalSection lock;
    std::optional<StoredSettings> slots[2];
    int active = 0;
};
