/*
 * Runs the catalogue command in two modes. With a manifest, it parses the render options, plans
 * the units, writes the plan into the work folder, and hands it to the local, Slurm or GNU
 * parallel engine. With a subcommand (status, report, run or finish), it rebuilds everything from
 * the plan already in the work folder, including the render options stored in it. This lets later
 * invocations, possibly on other machines, work from identical settings. Run and finish take
 * `--task` and `--retries-left`, which the help text does not list.
 */
#include "CatalogueCommand.h"

#include "CataloguePlan.h"
#include "CatalogueRun.h"
#include "CatalogueState.h"
#include "Engines.h"
#include "Parallel.h"

#include <algorithm>
#include <ostream>

namespace
{
const char* help =
    "Usage: veltrane-render catalogue MANIFEST --work DIR [--engine local|slurm|parallel] [options] [render options]\n"
    "       veltrane-render catalogue status --work DIR\n"
    "       veltrane-render catalogue report --work DIR\n"
    "\n"
    "Masters a whole catalogue. MANIFEST is a CSV file with a header row naming the columns\n"
    "input and output, and optionally album, target (a named target or a loudness in LUFS)\n"
    "and ceiling (dBTP); relative paths are relative to the manifest. Or MANIFEST is a\n"
    "folder: its files are singles, every folder below it an album, and --output names the\n"
    "folder the same tree is written to. An album's tracks share one input gain and threshold\n"
    "(found for the album as a whole, as --album does); everything else is a single.\n"
    "\n"
    "The work folder keeps the plan, a record per finished unit and the report. Running the\n"
    "same command again skips units whose inputs, settings and renderer are unchanged and\n"
    "redoes the rest; outputs are only ever replaced whole.\n"
    "\n"
    "Options:\n"
    "  --work DIR           the work folder (required; shared by every machine on a cluster)\n"
    "  --engine NAME        local (this machine, the default), slurm (a job array, then a\n"
    "                       report job) or parallel (GNU parallel, here and over ssh)\n"
    "  -o, --output DIR     where a folder tree's outputs go\n"
    "  --shard N            units per cluster task (default 1; Slurm: enough for 1000 tasks)\n"
    "  -j, --jobs N         local: units at once (default: one per core); parallel: jobs per machine\n"
    "  --throttle N         slurm: array tasks running at once (default: no limit)\n"
    "  --retries N          slurm, parallel: further tries of a failed task (default 1)\n"
    "  --sshlogin LOGIN     parallel: a machine to use, as GNU parallel takes it (repeatable;\n"
    "                       ':' is this one); the work folder and outputs must be on shared storage\n"
    "  --sbatch-arg ARG     slurm: an sbatch option for every job, e.g. --sbatch-arg=--partition=audio\n"
    "  --wait               slurm: wait for the report job, then print the report\n"
    "  -q, --quiet          no line per unit\n"
    "Render options (--target, --target-lufs, --ceiling, --true-peak, --bits, --format, --dither,\n"
    "--lookahead, --attack, --release, --best-effort, ...) apply to every unit; see --help.\n"
    "\n"
    "Exit status: 0 every unit done; 1 a unit failed or is unfinished (the report lists them);\n"
    "2 bad command line or manifest.\n";

// `command` empty means plan and dispatch. A `shard` or `jobs` of 0 means the default is chosen
// later, and `task` -1 means no task was given.
struct Arguments
{
    std::string command;        // "", "status", "report", "run", "finish"
    std::string source, work, engine = "local", output;
    int shard = 0, jobs = 0, throttle = 0, retries = 1, task = -1, retriesLeft = 0;
    std::vector<std::string> sshLogins, sbatchArgs, renderArgs;
    bool wait = false, quiet = false, help = false;
};

// Digits only, so signs and decimals are rejected. The limit of nine characters keeps `std::stoi`
// below the int range.
bool isNumber (const std::string& s)
{
    return ! s.empty() && s.size() < 10 && juce::String (s).containsOnly ("0123456789");
}

// A subcommand is recognised only as the first argument. Only long options may carry "=value".
// Anything starting with "-" that is not a catalogue option is passed on to the render parser
// later.
bool parseArguments (const std::vector<std::string>& args, Arguments& a, std::string& error)
{
    static const std::vector<std::string> renderFlags { "--best-effort", "--album", "--json", "-f", "--force", "--demo" };
    size_t i = 0;
    if (! args.empty() && (args[0] == "status" || args[0] == "report" || args[0] == "run" || args[0] == "finish"))
        a.command = args[i++];
    for (; i < args.size(); ++i)
    {
        std::string name = args[i], value;
        bool hasValue = false;
        if (name.rfind ("--", 0) == 0 && name.find ('=') != std::string::npos)
        {
            value = name.substr (name.find ('=') + 1);
            name = name.substr (0, name.find ('='));
            hasValue = true;
        }
        // Uses the "=value" part when there is one, else takes the following argument and advances
        // `i` past it. With neither, it reports that the option needs a value.
        auto next = [&] (std::string& into)
        {
            if (! hasValue)
            {
                if (i + 1 >= args.size())
                {
                    error = name + ": needs a value";
                    return false;
                }
                value = args[++i];
            }
            into = value;
            return true;
        };
        // For example, "--jobs 2000" fails with "'2000' is not a number from 1 to 1024".
        auto number = [&] (int& into, int lowest, int highest)
        {
            std::string text;
            if (! next (text))
                return false;
            if (! isNumber (text) || std::stoi (text) < lowest || std::stoi (text) > highest)
            {
                error = name + ": '" + text + "' is not a number from " + std::to_string (lowest) + " to " + std::to_string (highest);
                return false;
            }
            into = std::stoi (text);
            return true;
        };
        std::string text;
        if (name == "-h" || name == "--help")               a.help = true;
        else if (name == "--wait")                          a.wait = true;
        else if (name == "-q" || name == "--quiet")         a.quiet = true;
        else if (name == "--work")                          { if (! next (a.work)) return false; }
        else if (name == "--engine")                        { if (! next (a.engine)) return false; }
        else if (name == "-o" || name == "--output")        { if (! next (a.output)) return false; }
        else if (name == "--shard")                         { if (! number (a.shard, 1, 1000000)) return false; }
        else if (name == "-j" || name == "--jobs")          { if (! number (a.jobs, 1, 1024)) return false; }
        else if (name == "--throttle")                      { if (! number (a.throttle, 1, 1000000)) return false; }
        else if (name == "--retries")                       { if (! number (a.retries, 0, 100)) return false; }
        else if (name == "--task")                          { if (! number (a.task, 0, 100000000)) return false; }
        else if (name == "--retries-left")                  { if (! number (a.retriesLeft, 0, 100)) return false; }
        else if (name == "--sshlogin")                      { if (! next (text)) return false; a.sshLogins.push_back (text); }
        else if (name == "--sbatch-arg")                    { if (! next (text)) return false; a.sbatchArgs.push_back (text); }
        else if (name.size() > 1 && name[0] == '-')
        {
            // The renderer's own options, checked by its parser.
            a.renderArgs.push_back (args[i]);
            // Listed flags take no value. `--dither` takes the next argument only when it is a
            // number, "off" or "auto", so "--dither -q" leaves -q to be parsed as the quiet
            // option. Any other option without "=" takes the following argument whatever it looks
            // like, so "--ceiling -1" keeps -1 as its value.
            const bool isFlag = std::find (renderFlags.begin(), renderFlags.end(), name) != renderFlags.end();
            const bool ditherValue = i + 1 < args.size() && (isNumber (args[i + 1]) || args[i + 1] == "off" || args[i + 1] == "auto");
            const bool takesValue = ! hasValue && ! isFlag && (name != "--dither" || ditherValue);
            if (takesValue && i + 1 < args.size())
                a.renderArgs.push_back (args[++i]);
        }
        else if (a.source.empty() && a.command.empty())
            a.source = args[i];
        else
        {
            // A bare argument is the manifest only when none was given and there is no subcommand.
            // A second one, or any after a subcommand, is an error.
            error = "'" + args[i] + "': one manifest only" + (a.command.empty() ? "" : std::string (" (and none for ") + a.command + ")");
            return false;
        }
    }
    // Help skips the required-option checks, so "--help" works without `--work`.
    if (a.help)
        return true;
    if (a.work.empty())
    {
        error = "--work: required (the folder that keeps the plan, the records and the report)";
        return false;
    }
    if (a.command.empty() && a.source.empty())
    {
        error = "no manifest (a CSV file, or a folder tree with --output)";
        return false;
    }
    if (a.engine != "local" && a.engine != "slurm" && a.engine != "parallel")
    {
        error = "--engine: '" + a.engine + "' is not one of local, slurm, parallel";
        return false;
    }
    if (a.command == "run" && a.task < 0)
    {
        error = "run: --task is required";
        return false;
    }
    return true;
}

// Relative paths are taken from the current working directory.
juce::File resolve (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path.c_str()));
}
}

int runCatalogueCommand (const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const std::atomic<bool>* cancel)
{
    // Prints the message with the command's prefix and returns the exit code it was given.
    auto complain = [&err] (const std::string& message, int code)
    {
        err << "veltrane-render catalogue: " << message << '\n';
        return code;
    };
    Arguments a;
    std::string error;
    if (! parseArguments (args, a, error))
        return complain (error + " (see catalogue --help)", exitUsageError);
    if (a.help)
    {
        out << help;
        return exitOk;
    }
    const WorkFolder work { resolve (a.work) };
    CataloguePlan plan;
    CommandLine options;

    if (! a.command.empty())
    {
        // Everything comes from the plan the catalogue command left.
        if (! work.plan().existsAsFile())
            return complain (work.plan().getFullPathName().toStdString() + ": no plan here; run the catalogue command first", exitUsageError);
        // The plan's stored render arguments are reparsed, so status, report, run and finish all
        // see the options the plan was made with.
        if (! CataloguePlan::fromJson (work.plan().loadFileAsString().toStdString(), plan, error)
            || ! parseRenderOptions (plan.renderArgs, options, error))
            return complain (work.plan().getFullPathName().toStdString() + ": " + error, exitUsageError);
        if (a.command == "status")
        {
            out << statusText (work, plan, readUnitStates (work, plan, options));
            return exitOk;
        }
        if (a.command == "report")
            return writeCatalogueReport (work, plan, options, out, err);
        if (a.command == "finish")
            return finishSlurmEngine (work, plan, options, a.retriesLeft, out, err);
        // run: one task's shard.
        if (a.task >= plan.numShards())
            return complain ("--task " + std::to_string (a.task) + ": the plan has " + std::to_string (plan.numShards()) + " shards", exitUsageError);
        // A task runs its shard's units one at a time unless `--jobs` says otherwise. Any failed
        // or interrupted unit makes the exit status a file error.
        const auto summary = runUnits (work, plan, options, shardUnits (plan, a.task), a.jobs > 0 ? a.jobs : 1, cancel, err, a.quiet);
        return summary.failed > 0 || summary.interrupted ? exitFileError : exitOk;
    }

    // The render options are parsed before planning because `planCatalogue` takes them.
    if (! parseRenderOptions (a.renderArgs, options, error))
        return complain (error, exitUsageError);
    const auto source = resolve (a.source);
    if (! planCatalogue (source, a.output.empty() ? juce::File() : resolve (a.output), options, plan, error))
        return complain (error, exitUsageError);
    // The raw arguments are kept in the plan so later subcommands can rebuild `options` from them.
    plan.renderArgs = a.renderArgs;
    // Slurm arrays are limited in size (MaxArraySize, 1001 by default):
    // the default shard keeps a catalogue within 1000 tasks.
    plan.shardSize = a.shard > 0 ? a.shard
                   : a.engine == "slurm" ? std::max (1, ((int) plan.units.size() + 999) / 1000) : 1;
    // Manifest problems are printed with the line when one is known. They do not stop the run
    // here.
    for (const auto& p : plan.problems)
        err << "veltrane-render catalogue: " << source.getFileName() << (p.line > 0 ? ":" + std::to_string (p.line) : std::string())
            << ": " << p.message << '\n';
    if (! work.root.createDirectory())
        return complain (work.root.getFullPathName().toStdString() + ": cannot create the work folder", exitFileError);
    // The plan is written before any engine starts, because tasks and later subcommands read it
    // back from the work folder.
    if (! writeFileAtomically (work.plan(), plan.toJson(), error))
        return complain (error, exitFileError);

    // The engine name was checked while parsing, so anything other than slurm or parallel is local
    // here.
    EngineOptions engine;
    engine.jobs = a.jobs;
    engine.throttle = a.throttle;
    engine.retries = a.retries;
    engine.sshLogins = a.sshLogins;
    engine.sbatchArgs = a.sbatchArgs;
    engine.wait = a.wait;
    engine.quiet = a.quiet;
    if (a.engine == "slurm")
        return submitSlurmEngine (work, plan, options, engine, cancel, out, err);
    if (a.engine == "parallel")
        return runParallelEngine (work, plan, options, engine, cancel, out, err);
    return runLocalEngine (work, plan, options, engine, cancel, out, err);
}
