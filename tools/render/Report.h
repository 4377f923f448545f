#pragma once

#include "RenderJob.h"

#include <string>
#include <vector>

// The before-and-after table of one rendering, for people.
std::string humanReport (const RenderReport& report);

// One line for the warnings when either of the output's true peaks is over
// where limited peaks land (the ceiling, or the target's), naming the
// cause; empty when they are not over it.
std::string ceilingWarning (const RenderReport& report);

// Machine-readable reports: always an array, one object per input in the
// order given. Keys follow the loudness-normalisation filter of the common
// command-line media tools (input_i, input_tp, input_lra, input_thresh,
// output_...), with values as strings so that "-inf" can be said, plus the
// counts behind the warnings and the warnings themselves. A file that was
// not rendered has only input_file, output_file and error.
std::string jsonReport (const std::vector<RenderReport>& reports);
