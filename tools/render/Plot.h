#pragma once

#include "RenderJob.h"

#include <JuceHeader.h>

#include <string>

// The picture of one rendering: input and output waveforms with the
// threshold and the ceiling marked, and the gain reduction under them.
juce::Image drawPlot (const WaveformSummary& summary, const RenderReport& report);

// Draws the plot and writes it as a PNG file.
bool writePlot (const WaveformSummary& summary, const RenderReport& report, const juce::File& file, std::string& error);
