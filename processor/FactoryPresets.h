#pragma once

#include "processor/StoredSettings.h"

// The processor's programs: named settings a host lists (its program list,
// the LV2 bundle's presets) and the window's preset menu shows first.
// Program 0 is the fresh processor's settings.
namespace factoryPresets
{
int count() noexcept;
// Empty outside 0 .. count() - 1.
const char* nameOf (int index) noexcept;
// `fresh` is a new processor's settings: program 0 is exactly that, and
// the others change only what they name. Outside the range: `fresh`.
StoredSettings settingsOf (int index, const StoredSettings& fresh);
// The index of the program with this name, ignoring case, or -1.
int find (const juce::String& name);
} // namespace factoryPresets
