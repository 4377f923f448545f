#pragma once

#include "CataloguePlan.h"
#include "UnitRecord.h"

#include <atomic>
#include <iosfwd>
#include <vector>

// Works through units of a plan on this machine: each unit whose record
// still matches its fingerprint is skipped, the others are rendered (their
// outputs written atomically) and their records written after. Used by the
// local engine for the whole catalogue and by one cluster task for its
// shard. Returns how many units failed; interrupted is set when the run
// was stopped (the unit under way is left unrecorded, to be redone).
struct UnitRunSummary
{
    int rendered = 0, skipped = 0, failed = 0;
    bool interrupted = false;
};

UnitRunSummary runUnits (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options,
                         const std::vector<size_t>& units, int unitsAtOnce, const std::atomic<bool>* cancel,
                         std::ostream& err, bool quiet);

// The units of shard k: units k * shardSize up to the next shard's first.
std::vector<size_t> shardUnits (const CataloguePlan& plan, int shard);

// Whether the unit's record is done with the fingerprint it would have now
// and every output is in place.
bool unitIsUpToDate (const WorkFolder& work, const CommandLine& options, const CatalogueUnit& unit);
