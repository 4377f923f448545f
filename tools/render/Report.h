#pragma once

#include "RenderJob.h"

#include <string>
#include <vector>

// The before-and-after table of one rendering, for people.
std::string humanReport (const RenderReport& report);

// Machine-readable reports. Keys follow the loudness-normalisation filter
// of the common command-line media tools (input_i, input_tp, input_lra,
// input_thresh, output_...), with values as strings so that "-inf" can be
// said; one object for one file, an array of them for several.
std::string jsonReport (const std::vector<RenderReport>& reports);
