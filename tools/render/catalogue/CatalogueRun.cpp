/*
 * Runs a list of plan units on this machine, several at a time, and decides which units can be
 * skipped. shardUnits picks one shard's unit indexes, and unitIsUpToDate compares a unit's stored
 * record and outputs with what the unit would be now. runUnits passes each unit through
 * parallelFor: units that failed in planning are counted, up-to-date ones are skipped, and the
 * rest are rendered under a RunningMark, with their records written to the work folder. The counts
 * and messages are shared across units under one mutex.
 */
#include "CatalogueRun.h"

#include "CatalogueState.h"
#include "Parallel.h"
#include "UnitRenderer.h"

#include <mutex>
#include <ostream>

std::vector<size_t> shardUnits (const CataloguePlan& plan, int shard)
{
    std::vector<size_t> units;
    // Shard 2 with shardSize 10 gives indexes 20 to 29, fewer when the plan ends sooner; a shard
    // past the end gives none.
    const size_t first = (size_t) shard * (size_t) plan.shardSize;
    for (size_t i = first; i < plan.units.size() && i < first + (size_t) plan.shardSize; ++i)
        units.push_back (i);
    return units;
}

bool unitIsUpToDate (const WorkFolder& work, const CommandLine& options, const CatalogueUnit& unit)
{
    UnitRecord record;
    // A missing record, a status other than 'done' or a different track count each mean the unit
    // must be redone.
    if (! work.readRecord (unit.id, record) || record.status != "done" || record.tracks.size() != unit.tracks.size())
        return false;
    for (size_t i = 0; i < unit.tracks.size(); ++i)
    {
        const auto& output = unit.tracks[i].output;
        // Outputs are compared in order by full path; an output that is gone or empty also forces
        // a redo.
        if (record.tracks[i].output != output.getFullPathName().toStdString() || ! output.existsAsFile() || output.getSize() <= 0)
            return false;
    }
    std::string fingerprint, error;
    // The current fingerprint must equal the stored one; if it cannot be computed, the unit counts
    // as out of date.
    return unitFingerprint (options, unit, fingerprint, error) && fingerprint == record.fingerprint;
}

UnitRunSummary runUnits (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options,
                         const std::vector<size_t>& units, int unitsAtOnce, const std::atomic<bool>* cancel,
                         std::ostream& err, bool quiet)
{
    UnitRunSummary summary;
    std::mutex mutex;
    // Serialises whole lines to err across units running at once.
    auto say = [&] (const std::string& line)
    {
        std::lock_guard<std::mutex> lock (mutex);
        err << "veltrane-render: " << line << '\n' << std::flush;
    };
    parallelFor ((int) units.size(), unitsAtOnce, [&] (int k)
    {
        const auto& unit = plan.units[units[(size_t) k]];
        if (! unit.problem.empty())
        {
            // Said when the plan was made; the report carries it.
            std::lock_guard<std::mutex> lock (mutex);
            ++summary.failed;
            return;
        }
        // On cancel, units not yet started return without being counted, so they stay unrecorded
        // and the next run takes them up.
        if (cancel != nullptr && cancel->load())
            return;
        if (unitIsUpToDate (work, options, unit))
        {
            std::lock_guard<std::mutex> lock (mutex);
            ++summary.skipped;
            return;
        }
        const std::string name = unit.album.empty() ? unit.tracks.front().input.getFullPathName().toStdString()
                                                    : "album '" + unit.album + "'";
        bool interrupted = false;
        UnitRecord record;
        {
            // The mark lasts through the render and the record write; its destructor removes it at
            // the end of this block, interrupted or not.
            RunningMark mark (work, unit.id);
            record = renderUnit (options, unit, 1, cancel, interrupted);
            // An interrupted unit writes no record, so a later run renders it again.
            if (! interrupted)
            {
                std::string error;
                if (! writeFileAtomically (work.record (unit.id), record.toJson(), error))
                {
                    say (error);
                    // A record that cannot be saved makes the unit count as failed, since no later
                    // run could see it as done.
                    record.status = "failed";
                }
            }
        }
        std::lock_guard<std::mutex> lock (mutex);
        if (interrupted)
        {
            summary.interrupted = true;
            return;
        }
        if (record.status == "done")
        {
            ++summary.rendered;
            if (! quiet)
                err << "veltrane-render: done " << name << '\n';
            for (const auto& t : record.tracks)
                for (const auto& w : t.warnings)
                    err << "veltrane-render: warning: " << w << '\n';
        }
        else
        {
            ++summary.failed;
            err << "veltrane-render: failed " << name << ": " << record.reason << '\n';
        }
        err << std::flush;
    });
    return summary;
}
