#pragma once

#include "CommandLine.h"
#include "LoudnessTarget.h"
#include "Manifest.h"

#include <JuceHeader.h>

#include <optional>
#include <string>
#include <vector>

// A catalogue cut into units of work: an album (its tracks share one
// input gain and threshold, found for the album as a whole) or a single.
// Units are the grain of resuming: one is done when all its outputs are.

struct CatalogueTrack
{
    int line = 0;                 // the manifest's row (0 for a folder tree)
    juce::File input, output;
};

struct CatalogueUnit
{
    std::string id;               // stable across runs: from the album and its outputs
    std::string album;            // empty for a single
    std::vector<CatalogueTrack> tracks;
    std::optional<LoudnessTarget> target;
    std::optional<double> ceilingDb;   // a ceiling column without a target: the limiter's ceiling
    std::string problem;          // why it cannot be rendered; empty when it can
};

struct CataloguePlan
{
    std::string source;                      // the manifest or the folder, as a full path
    juce::File outputRoot;                   // outputs of a folder tree
    std::vector<std::string> renderArgs;     // the renderer's options, as given
    int shardSize = 1;                       // units per task on a cluster
    std::vector<CatalogueUnit> units;
    std::vector<ManifestProblem> problems;   // one line per bad row, for the user

    int numShards() const { return units.empty() ? 0 : ((int) units.size() + shardSize - 1) / shardSize; }

    std::string toJson() const;
    static bool fromJson (const std::string& text, CataloguePlan& plan, std::string& error);
};

// The renderer's options a catalogue runs with: the same as a render's,
// checked by the same parser, but no inputs, outputs or plots of their own.
bool parseRenderOptions (const std::vector<std::string>& args, CommandLine& options, std::string& error);

// The plan of a manifest (relative paths are relative to its folder) or of
// a folder tree, whose files directly inside are singles and whose every
// folder below is an album; the tree's outputs go to the same places
// under outputRoot. False only when nothing can be planned; bad rows become
// units with a problem, each named in plan.problems.
bool planCatalogue (const juce::File& manifestOrFolder, const juce::File& outputRoot, const CommandLine& options,
                    CataloguePlan& plan, std::string& error);
