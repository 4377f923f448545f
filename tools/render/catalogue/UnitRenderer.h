#pragma once

#include "CataloguePlan.h"
#include "UnitRecord.h"

#include <atomic>
#include <string>

// The renderer and the libraries that decide its output bytes, e.g.
// "veltrane-render 1.2.5 (libsndfile-1.2.0, TagLib 1.13.0)".
std::string rendererVersion();

// Every setting a unit is rendered with, as JSON: the limiter's controls
// with their defaults spelled out, the word length, format, dither and the
// unit's target.
std::string unitSettingsJson (const CommandLine& options, const CatalogueUnit& unit);

// The settings and renderer alone, hashed: cheap to compare.
std::string unitSettingsKey (const CommandLine& options, const CatalogueUnit& unit);

// The unit's fingerprint: its settings key, its album and each track's
// output path and input content (SHA-256). False with a message when an
// input cannot be read.
bool unitFingerprint (const CommandLine& options, const CatalogueUnit& unit, std::string& fingerprint, std::string& error);

// Renders every track of the unit (an album searched as one for its
// target), each output written atomically, and returns the record to keep.
// interrupted: the run was cancelled part way; nothing is to be recorded.
UnitRecord renderUnit (const CommandLine& options, const CatalogueUnit& unit, int threads,
                       const std::atomic<bool>* cancel, bool& interrupted);
