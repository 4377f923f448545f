#pragma once

#include "LoudnessTarget.h"
#include "RenderSettings.h"

#include <JuceHeader.h>

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

// Everything the command line asks for.
struct CommandLine
{
    std::vector<std::string> inputs;
    std::string output;
    std::string format;      // for outputs into a folder: an output extension; empty keeps each input's
    int bits = 0;
    LimiterSettings settings;
    bool ditherFollowsOutput = false;   // --dither auto: dither to each output's word length
    std::string plot;
    bool demo = false, force = false, json = false, quiet = false;
    double inputGainDb = 0.0;            // before the processor (chosen by the search with a target)
    std::optional<LoudnessTarget> target;
    bool album = false, bestEffort = false;
    int jobs = 0;                        // files worked on at once; 0: one per core
};

enum ExitCode
{
    exitOk = 0,
    exitFileError = 1,   // an input or an output could not be used
    exitUsageError = 2   // the command line itself is wrong
};

struct ParsedCommandLine
{
    bool run = false;          // false: stop with exitCode, printing message
    int exitCode = exitOk;
    std::string message;       // help or version text (exit 0) or a one-line error
    CommandLine options;
};

// Parses the arguments (without the program name) and checks every value.
ParsedCommandLine parseCommandLine (const std::vector<std::string>& args);

// One file to render: its source (none for the demo clip), where it goes,
// and where its plot goes (none without --plot).
struct PlannedJob
{
    juce::File input, output, plot;
};

// Works out the output (and plot) path of every input and checks them all
// before anything is written: supported formats, no output that is an
// input or another job's output, no existing file without --force. The
// inputs themselves are opened only when their turn comes.
// When one job's output is the trouble, failedJob is set to its index.
bool planJobs (const CommandLine& options, std::vector<PlannedJob>& jobs, std::string& error, int& exitCode,
               size_t* failedJob = nullptr);

// The whole program. Reports go to out, progress and errors to err.
int runCommandLine (const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    bool showProgress, const std::atomic<bool>* cancel);
