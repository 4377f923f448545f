#pragma once

#include <JuceHeader.h>

#include <string>
#include <vector>

// What became of one unit, kept in the work folder as
// units/<id>.json: written whole under a temporary name and renamed, so a
// record is either absent or complete, and it is written only after every
// output of the unit is in place. The fingerprint says what it was made
// from (inputs' contents, settings, renderer version); a later run skips
// the unit only when the fingerprint still matches.
struct TrackRecord
{
    int line = 0;
    std::string input, output;
    std::string status = "failed";     // "done" or "failed"
    std::string error;
    double inputLufs = -INFINITY, inputLraLu = 0, inputTruePeakDbtp = -INFINITY, inputSamplePeakDbfs = -INFINITY;
    double outputLufs = -INFINITY, outputLraLu = 0, outputTruePeakDbtp = -INFINITY, outputReconstructedPeakDbtp = -INFINITY,
           outputSamplePeakDbfs = -INFINITY;
    double gainReductionDb = 0, inputGainDb = 0, thresholdDb = 0, ceilingDb = 0;
    double seconds = 0;                // the audio's length
    double sampleRate = 0;
    int channels = 0, bits = 0;
    std::string format, settings, sha256;
    std::vector<std::string> warnings;
};

struct UnitRecord
{
    std::string id, album;
    std::string status = "failed";     // "done" or "failed"
    std::string reason;                // why it failed
    std::string fingerprint;
    std::string settingsKey;           // the settings and renderer alone, for status without reading inputs
    bool hasTarget = false;
    double targetLufs = 0, targetCeilingDb = 0;
    bool targetReached = false;
    double albumInputLufs = -INFINITY, albumOutputLufs = -INFINITY, albumOutputPeakDb = -INFINITY;
    std::vector<TrackRecord> tracks;
    // Where and when: for the status's throughput, never in the report.
    std::string host;
    double started = 0, finished = 0;  // seconds since 1970

    std::string toJson() const;
    static bool fromJson (const std::string& text, UnitRecord& record);
};

// The work folder's layout.
struct WorkFolder
{
    juce::File root;

    juce::File plan() const                             { return root.getChildFile ("plan.json"); }
    juce::File record (const std::string& id) const     { return root.getChildFile ("units").getChildFile (id + ".json"); }
    juce::File runningFolder() const                    { return root.getChildFile ("running"); }
    juce::File reportCsv() const                        { return root.getChildFile ("report.csv"); }
    juce::File reportJson() const                       { return root.getChildFile ("report.json"); }

    bool readRecord (const std::string& id, UnitRecord& record) const;
};

// Writes the text to the file through a temporary beside it and a rename,
// flushed to the disk first. False with a one-line message on failure.
bool writeFileAtomically (const juce::File& file, const std::string& text, std::string& error);
