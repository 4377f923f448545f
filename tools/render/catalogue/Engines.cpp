/*
 * Runs a catalogue's shards in one of three ways: in this process (local), as GNU parallel tasks,
 * or as a Slurm job array. The parallel and Slurm engines rerun this same executable with
 * `catalogue run --task K` for each shard. Every engine first picks, through shardsToRun, only the
 * shards holding a unit that is not up to date, and ends with writeCatalogueReport. For Slurm,
 * submitSlurm writes task.sh, report.sh and submit.json into the work folder and submits a report
 * job that runs finishSlurmEngine after the array. finishSlurmEngine resubmits unfinished shards
 * while retries remain; otherwise it writes the report and the `finished` file that a waiting
 * submitSlurmEngine polls for.
 */
#include "Engines.h"

#include "CatalogueRun.h"
#include "CatalogueState.h"
#include "Json.h"
#include "Parallel.h"

#include <chrono>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include <cerrno>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Runs a program (looked up in PATH) and waits for it; its standard output
// is captured when asked for, else shared with ours. -1 when it cannot run.
int runProgram (const std::vector<std::string>& argv, std::string* captured, std::string& error)
{
    // The pipe is made only when output is captured; with nullptr the -1 descriptors are never
    // used.
    int pipeFds[2] { -1, -1 };
    if (captured != nullptr && ::pipe (pipeFds) != 0)
    {
        error = std::string ("cannot make a pipe: ") + std::strerror (errno);
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        error = std::string ("cannot start ") + argv[0] + ": " + std::strerror (errno);
        return -1;
    }
    // In the child, stdout goes to the pipe's write end and both original ends are closed, so the
    // parent's read sees end of file once the child exits.
    if (pid == 0)
    {
        if (captured != nullptr)
        {
            ::dup2 (pipeFds[1], STDOUT_FILENO);
            ::close (pipeFds[0]);
            ::close (pipeFds[1]);
        }
        // execvp needs a null-terminated array of char*, and the strings stay alive in argv inside
        // the child until the exec.
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back (const_cast<char*> (a.c_str()));
        args.push_back (nullptr);
        ::execvp (args[0], args.data());
        // Reached only when execvp fails; 127 is the shell's "not found" status, which the parent
        // turns into the install hint. _exit skips the forked copy's atexit handlers and stdio
        // flushing.
        std::fprintf (stderr, "veltrane-render: cannot run %s: %s\n", args[0], std::strerror (errno));
        ::_exit (127);
    }
    // The parent closes its write end, or read would never return 0. It also drains the pipe
    // before waiting, so a child that fills the pipe cannot block forever.
    if (captured != nullptr)
    {
        ::close (pipeFds[1]);
        char block[4096];
        // A read of 0 means end of file; EINTR is retried, and any other error keeps what was read
        // so far.
        for (ssize_t n; (n = ::read (pipeFds[0], block, sizeof (block))) != 0;)
        {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            captured->append (block, (size_t) n);
        }
        ::close (pipeFds[0]);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure loses the child's status.
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
        {
            error = std::string ("lost ") + argv[0] + ": " + std::strerror (errno);
            return -1;
        }
    if (WIFEXITED (status))
    {
        if (WEXITSTATUS (status) == 127)
            error = argv[0] + std::string (": not found (is it installed?)");
        return WEXITSTATUS (status);
    }
    // A child killed by a signal maps to 128 plus the signal number, as shells report it; SIGKILL
    // (9) gives 137.
    error = argv[0] + std::string (" was stopped by signal ") + std::to_string (WTERMSIG (status));
    return 128 + WTERMSIG (status);
}

// Uses the running binary's absolute path, so cluster tasks run the same build as the one that
// planned them.
std::string self()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
}

// Wraps the string in single quotes for sh and turns each embedded quote into '\'' (close, escaped
// quote, reopen); it's becomes 'it'\''s'.
std::string shellQuoted (const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}

// "0-3,7,9-10": Slurm's array index list.
std::string indexList (const std::vector<int>& shards)
{
    // Expects ascending, distinct indices. For {0,1,2,3,7,9,10}: at i=0, j climbs to 3, giving
    // "0-3"; 7 stands alone, giving ",7"; 9 and 10 give ",9-10".
    std::string list;
    for (size_t i = 0; i < shards.size();)
    {
        size_t j = i;
        while (j + 1 < shards.size() && shards[j + 1] == shards[j] + 1)
            ++j;
        list += (list.empty() ? "" : ",") + std::to_string (shards[i]) + (j > i ? "-" + std::to_string (shards[j]) : std::string());
        i = j + 1;
    }
    return list;
}

// Strips whitespace such as the newline after sbatch's job id.
std::string trimmed (const std::string& s)
{
    return juce::String (s).trim().toStdString();
}
}

// A unit maps to shard unit index / shardSize; with shardSize 50, unit 137 is in shard 2. Units
// with a problem are never counted. Flags are chars, not vector<bool> bits, so each flag is its
// own memory location.
std::vector<int> shardsToRun (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options, int threads)
{
    std::vector<char> needed ((size_t) plan.numShards(), 0);
    parallelFor ((int) plan.units.size(), threads, [&] (int i)
    {
        const auto& u = plan.units[(size_t) i];
        if (u.problem.empty() && ! unitIsUpToDate (work, options, u))
            needed[(size_t) i / (size_t) plan.shardSize] = 1;
    });
    // Collected in ascending order, which indexList relies on.
    std::vector<int> shards;
    for (size_t k = 0; k < needed.size(); ++k)
        if (needed[k])
            shards.push_back ((int) k);
    return shards;
}

int runLocalEngine (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options, const EngineOptions& engine,
                    const std::atomic<bool>* cancel, std::ostream& out, std::ostream& err)
{
    // Every unit index is handed to runUnits; the summary's skipped count reports those that were
    // already up to date.
    std::vector<size_t> all;
    for (size_t i = 0; i < plan.units.size(); ++i)
        all.push_back (i);
    // A jobs value of 0 or less means one unit per machine core.
    const auto summary = runUnits (work, plan, options, all, engine.jobs > 0 ? engine.jobs : machineCores(), cancel, err, engine.quiet);
    if (! engine.quiet)
        out << summary.rendered << " rendered, " << summary.skipped << " up to date already, " << summary.failed << " failed\n";
    // The report is written even after an interruption; the interruption then forces exit status
    // 1.
    const int code = writeCatalogueReport (work, plan, options, out, err);
    if (summary.interrupted)
    {
        err << "veltrane-render: interrupted; run the same command again to go on\n";
        return 1;
    }
    return code;
}

int runParallelEngine (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options, const EngineOptions& engine,
                       const std::atomic<bool>* cancel, std::ostream& out, std::ostream& err)
{
    const auto folder = work.root.getChildFile ("parallel");
    folder.createDirectory();
    const auto shards = shardsToRun (work, plan, options, machineCores());
    if (! shards.empty())
    {
        // The joblog records every task's host, time and exit status. Which
        // shards still need work is decided by the fingerprints, which also
        // see inputs changed since; parallel's own resuming (--resume-failed)
        // takes over within a run when the same list is started again.
        std::string list;
        for (int k : shards)
            list += std::to_string (k) + "\n";
        const auto listFile = folder.getChildFile ("tasks");
        const auto joblog = folder.getChildFile ("joblog");
        // When the task list differs from the last one, the old joblog is moved aside. A fresh log
        // then starts, and --resume-failed is used only for an identical list.
        const bool sameList = listFile.existsAsFile() && listFile.loadFileAsString().toStdString() == list;
        std::string error;
        if (! sameList)
        {
            if (joblog.existsAsFile())
                joblog.moveFileTo (folder.getChildFile ("joblog.previous"));
            if (! writeFileAtomically (listFile, list, error))
            {
                err << "veltrane-render: " << error << '\n';
                return 1;
            }
        }
        // --retries gets the configured retries plus one, with negatives treated as 0; retries 1
        // passes "2". --halt never lets every task run despite failures.
        std::vector<std::string> argv { "parallel", "--will-cite", "--joblog", joblog.getFullPathName().toStdString(), "--retries",
                                        std::to_string (std::max (0, engine.retries) + 1), "--halt", "never",
                                        "--arg-file", listFile.getFullPathName().toStdString() };
        if (sameList)
            argv.push_back ("--resume-failed");
        if (engine.jobs > 0)
            argv.insert (argv.end(), { "--jobs", std::to_string (engine.jobs) });
        for (const auto& login : engine.sshLogins)
            argv.insert (argv.end(), { "--sshlogin", login });
        // parallel replaces {} with each line of the task file, that is, one shard index per task.
        argv.insert (argv.end(), { self(), "catalogue", "run", "--quiet", "--work", work.root.getFullPathName().toStdString(), "--task", "{}" });
        if (! engine.quiet)
            out << "parallel: " << shards.size() << (shards.size() == 1 ? " task" : " tasks") << " of up to "
                << plan.shardSize << (plan.shardSize == 1 ? " unit" : " units") << "; joblog " << joblog.getFullPathName() << '\n' << std::flush;
        const int code = runProgram (argv, nullptr, error);
        // Only a failure to start, 127 (not found) or 255 stops here; other codes fall through,
        // and the report counts failed units itself.
        if (code < 0 || code == 127 || code == 255)
        {
            err << "veltrane-render: --engine parallel: " << (error.empty() ? "GNU parallel failed" : error) << '\n';
            return 1;
        }
    }
    // A cancel after parallel returns skips the report and exits 1.
    if (cancel != nullptr && cancel->load())
        return 1;
    return writeCatalogueReport (work, plan, options, out, err);
}

namespace
{
juce::File slurmFolder (const WorkFolder& work) { return work.root.getChildFile ("slurm"); }

// Submits the array for the shards and, after it, the report job.
bool submitSlurm (const WorkFolder& work, const std::vector<int>& shards, const EngineOptions& engine, int retriesLeft,
                  std::ostream& out, std::string& error)
{
    // The logs folder must exist before sbatch runs, since both --output paths point into it.
    const auto folder = slurmFolder (work);
    folder.getChildFile ("logs").createDirectory();
    const auto workPath = work.root.getFullPathName().toStdString();
    const auto arrayScript = folder.getChildFile ("task.sh");
    const auto finishScript = folder.getChildFile ("report.sh");
    if (! writeFileAtomically (arrayScript, "#!/bin/sh\n# One shard of the catalogue per array task.\nexec " + shellQuoted (self())
                                                + " catalogue run --quiet --work " + shellQuoted (workPath) + " --task \"$SLURM_ARRAY_TASK_ID\"\n",
                               error)
        || ! writeFileAtomically (finishScript, "#!/bin/sh\n# After the array: retries, then the catalogue's report.\nexec " + shellQuoted (self())
                                                    + " catalogue finish --work " + shellQuoted (workPath) + " --retries-left \"$1\"\n",
                                  error))
        return false;
    // What the report job needs to submit retries the same way.
    JsonWriter w;
    // Saves the throttle and sbatch options so the report job can resubmit retries with the same
    // settings; jobs and ssh logins are not kept.
    w.beginObject();
    w.key ("throttle").value (engine.throttle);
    w.key ("sbatch_args").beginArray();
    for (const auto& a : engine.sbatchArgs)
        w.value (a);
    w.endArray();
    w.endObject();
    if (! writeFileAtomically (folder.getChildFile ("submit.json"), w.text(), error))
        return false;

    // --parsable prints "jobid" or "jobid;cluster". The array spec adds %throttle when it is set,
    // e.g. "0-3,7%4". %A_%a names each log by array job and task.
    std::vector<std::string> argv { "sbatch", "--parsable", "--job-name=veltrane-catalogue",
                                    "--array=" + indexList (shards) + (engine.throttle > 0 ? "%" + std::to_string (engine.throttle) : std::string()),
                                    "--output=" + folder.getChildFile ("logs").getFullPathName().toStdString() + "/task-%A_%a.log",
                                    "--requeue" };
    argv.insert (argv.end(), engine.sbatchArgs.begin(), engine.sbatchArgs.end());
    argv.push_back (arrayScript.getFullPathName().toStdString());
    std::string arrayId;
    if (runProgram (argv, &arrayId, error) != 0)
    {
        error = "sbatch refused the array" + (error.empty() ? std::string() : ": " + error);
        return false;
    }
    // Keeps only the job id before any ';', which the dependency below needs.
    arrayId = trimmed (arrayId.substr (0, arrayId.find (';')));
    // afterany starts the report job once every array task has ended, whatever its status.
    // --kill-on-invalid-dep=no keeps the job pending instead of cancelling it when the dependency
    // cannot be met.
    std::vector<std::string> finish { "sbatch", "--parsable", "--job-name=veltrane-catalogue-report",
                                      "--dependency=afterany:" + arrayId, "--kill-on-invalid-dep=no",
                                      "--output=" + folder.getChildFile ("logs").getFullPathName().toStdString() + "/report-%j.log" };
    finish.insert (finish.end(), engine.sbatchArgs.begin(), engine.sbatchArgs.end());
    // retriesLeft is passed to report.sh as $1, which forwards it as --retries-left.
    finish.insert (finish.end(), { finishScript.getFullPathName().toStdString(), std::to_string (retriesLeft) });
    std::string finishId;
    if (runProgram (finish, &finishId, error) != 0)
    {
        error = "sbatch refused the report job" + (error.empty() ? std::string() : ": " + error);
        return false;
    }
    finishId = trimmed (finishId.substr (0, finishId.find (';')));
    out << "slurm: array job " << arrayId << " (" << shards.size() << (shards.size() == 1 ? " task" : " tasks")
        << "), report job " << finishId << " after it\n" << std::flush;
    return true;
}
}

int submitSlurmEngine (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options, const EngineOptions& engine,
                       const std::atomic<bool>* cancel, std::ostream& out, std::ostream& err)
{
    // A `finished` file from an earlier run is deleted first, so waiting cannot end on a stale
    // marker.
    const auto finished = slurmFolder (work).getChildFile ("finished");
    finished.deleteFile();
    const auto shards = shardsToRun (work, plan, options, machineCores());
    // With nothing to run, the report is written at once and no job is submitted.
    if (shards.empty())
        return writeCatalogueReport (work, plan, options, out, err);
    std::string error;
    if (! submitSlurm (work, shards, engine, std::max (0, engine.retries), out, error))
    {
        err << "veltrane-render: --engine slurm: " << error << '\n';
        return 1;
    }
    if (! engine.wait)
    {
        out << "follow it with: veltrane-render catalogue status --work " << work.root.getFullPathName() << '\n';
        return 0;
    }
    // Polls every 500 ms; a cancel only stops this wait, not the submitted jobs.
    while (! finished.existsAsFile())
    {
        if (cancel != nullptr && cancel->load())
        {
            err << "veltrane-render: stopped waiting; the jobs go on (scancel them to stop them)\n";
            return 1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
    }
    return writeCatalogueReport (work, plan, options, out, err);
}

int finishSlurmEngine (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options, int retriesLeft,
                       std::ostream& out, std::ostream& err)
{
    // The states line up index for index with plan.units.
    const auto states = readUnitStates (work, plan, options);
    std::set<int> unfinished;
    // Pending, running and failed units all count as unfinished; the set yields sorted, distinct
    // shards for indexList.
    for (size_t i = 0; i < plan.units.size(); ++i)
        if (plan.units[i].problem.empty() && states[i].kind != UnitState::done)
            unfinished.insert ((int) i / plan.shardSize);
    // A fresh EngineOptions takes only the throttle and sbatch args from submit.json. If the file
    // does not parse, defaults apply (no throttle, no extra options).
    if (! unfinished.empty() && retriesLeft > 0)
    {
        EngineOptions engine;
        juce::var submit;
        if (juce::JSON::parse (slurmFolder (work).getChildFile ("submit.json").loadFileAsString(), submit).wasOk())
        {
            engine.throttle = (int) submit["throttle"];
            if (auto* args = submit["sbatch_args"].getArray())
                for (const auto& a : *args)
                    engine.sbatchArgs.push_back (a.toString().toStdString());
        }
        std::string error;
        out << "retrying " << unfinished.size() << " unfinished " << (unfinished.size() == 1 ? "task" : "tasks") << '\n';
        // Each resubmission passes one fewer retry. With retries 1, the first report job resubmits
        // with 0 and the next one writes the report. A successful resubmission returns 0 without
        // writing `finished`.
        if (submitSlurm (work, { unfinished.begin(), unfinished.end() }, engine, retriesLeft - 1, out, error))
            return 0;
        err << "veltrane-render: " << error << '\n';
    }
    // `finished` holds the report's exit status; a failure to write it is ignored here.
    const int code = writeCatalogueReport (work, plan, options, out, err);
    std::string error;
    writeFileAtomically (slurmFolder (work).getChildFile ("finished"), std::to_string (code) + "\n", error);
    return code;
}
