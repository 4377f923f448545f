#pragma once

#include "processor/StoredSettings.h"

#include <JuceHeader.h>

#include <optional>

// The user's own presets: one small readable file each, the text of a state
// block (see StoredSettings::toDocument), named after the preset, in
// $XDG_CONFIG_HOME/Veltrane/presets (~/.config/Veltrane/presets without it).
// Message thread or a command-line tool; never the audio thread.
namespace userPresets
{
constexpr const char* fileExtension = ".xml";

juce::File folder();
// The presets found, sorted by name (case ignored).
juce::StringArray names();
juce::File fileFor (const juce::String& name);
// A name a file can carry unchanged: not empty, no path separators, no
// characters the file system refuses, no leading dot.
bool isUsableName (const juce::String& name);

// Written whole or not at all (a temporary file moved into place), so a
// full disk or a crash never leaves half a preset. False with a reason.
bool save (const juce::String& name, const juce::String& document, juce::String& error);
bool remove (const juce::String& name);
bool rename (const juce::String& from, const juce::String& to, juce::String& error);

// A preset file's settings over `fresh`, or a reason it has none.
std::optional<StoredSettings> load (const juce::File& file, const StoredSettings& fresh, juce::String& error);

// What a user names on a command line: a preset file, a factory preset or
// one of the user's presets, in that order. A one-line reason when none.
std::optional<StoredSettings> resolve (const juce::String& nameOrFile, const StoredSettings& fresh, juce::String& error);
} // namespace userPresets
