#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

// `veltrane-render catalogue ...`: a whole catalogue mastered as units
// (albums and singles), resumable, on this machine, a Slurm cluster or
// machines reached by GNU parallel, with one report. args come without
// the word "catalogue".
int runCatalogueCommand (const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         const std::atomic<bool>* cancel);
