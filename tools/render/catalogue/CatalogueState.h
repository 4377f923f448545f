#pragma once

#include "CataloguePlan.h"
#include "UnitRecord.h"

#include <string>
#include <vector>

// Where each unit of a catalogue stands, read from the work folder alone
// (records and running marks), whatever engine runs it.
struct UnitState
{
    enum Kind { pending, running, done, failed };
    Kind kind = pending;
    bool hasRecord = false;
    UnitRecord record;
    std::string reason;          // failed: why
    std::string where;           // running: the host and process
};

// A unit's record counts when it was made with the settings and renderer
// in use now and for the same outputs; an input changed since is found out
// by the run itself (the fingerprint), not here.
std::vector<UnitState> readUnitStates (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options);

// Marks a unit as being worked on by this process (units/../running/<id>),
// removed by the destructor; a mark left by a killed process is told from a
// live one by its host and process id.
class RunningMark
{
public:
    RunningMark (const WorkFolder& work, const std::string& id);
    ~RunningMark();

private:
    juce::File file;
};

// `catalogue status`: counts, throughput and the time left.
std::string statusText (const WorkFolder& work, const CataloguePlan& plan, const std::vector<UnitState>& states);

struct CatalogueReport
{
    std::string csv, json;
    int failedUnits = 0, unfinishedUnits = 0;
    std::vector<std::string> failures;   // one line each
    std::string summary;                 // a few lines for people
};

CatalogueReport makeCatalogueReport (const CataloguePlan& plan, const CommandLine& options, const std::vector<UnitState>& states);

// Writes report.csv and report.json into the work folder, prints the
// summary and the failures, and returns the exit status: 0 when every unit
// is done, 1 otherwise.
int writeCatalogueReport (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options,
                          std::ostream& out, std::ostream& err);
