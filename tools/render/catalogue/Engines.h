#pragma once

#include "CataloguePlan.h"
#include "UnitRecord.h"

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

// How a catalogue's shards get run: here (local), as a Slurm job array
// (slurm) or as GNU parallel jobs on this and other machines (parallel).
// The cluster engines run this same program per shard
// (`catalogue run --task K`), so every engine renders a unit with the same
// code, and the outputs and records do not depend on which ran it.
struct EngineOptions
{
    int jobs = 0;                            // local: units at once; parallel: jobs per machine (0: its cores)
    int throttle = 0;                        // slurm: array tasks at once (0: no limit)
    int retries = 1;                         // slurm, parallel: further tries of a failed task
    std::vector<std::string> sshLogins;      // parallel: --sshlogin values
    std::vector<std::string> sbatchArgs;     // slurm: extra sbatch options (partition, time, ...)
    bool wait = false;                       // slurm: wait for the report job
    bool quiet = false;
};

// The shards that hold a unit not up to date (checked through the
// fingerprints, on `threads` threads).
std::vector<int> shardsToRun (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options, int threads);

int runLocalEngine (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options, const EngineOptions& engine,
                    const std::atomic<bool>* cancel, std::ostream& out, std::ostream& err);

int runParallelEngine (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options, const EngineOptions& engine,
                       const std::atomic<bool>* cancel, std::ostream& out, std::ostream& err);

int submitSlurmEngine (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options, const EngineOptions& engine,
                       const std::atomic<bool>* cancel, std::ostream& out, std::ostream& err);

// The Slurm report job, run after the array: resubmits the shards still
// unfinished while retries are left, else writes the report.
int finishSlurmEngine (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options, int retriesLeft,
                       std::ostream& out, std::ostream& err);
