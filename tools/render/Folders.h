#pragma once

#include <JuceHeader.h>

// Makes a folder and any folders above it that are missing. Renders running
// side by side (the units of a catalogue, on one machine or many sharing a
// file system) make the same output folders at the same moment: a folder
// that another process makes while we are making it counts as made, where
// the framework's createDirectory reports a failure for it. Returns whether
// the folder is there; errorNumber holds the system's reason when it is not.
bool makeFolders (const juce::File& folder, int& errorNumber);
bool makeFolders (const juce::File& folder);
