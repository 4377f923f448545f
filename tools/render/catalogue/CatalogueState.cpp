/*
 * Tracks where each catalogue unit stands and reports on it. While a unit renders, RunningMark
 * keeps a file naming its host, process and Slurm job. readUnitStates weighs those marks and the
 * stored records to class each unit as pending, running, done or failed. statusText turns the
 * states into a progress summary with throughput and time left. makeCatalogueReport turns them
 * into JSON, CSV and a short summary, which writeCatalogueReport saves to the work folder and
 * prints.
 */
#include "CatalogueState.h"

#include "Json.h"
#include "UnitRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ostream>
#include <sstream>

#include <unistd.h>

namespace
{
std::string hostName() { return juce::SystemStats::getComputerName().toStdString(); }

// A record matches only if it lists the same number of outputs, at the same full paths and in the
// same order, so renaming or moving an output voids it.
bool sameOutputs (const CatalogueUnit& u, const UnitRecord& r)
{
    if (u.tracks.size() != r.tracks.size())
        return false;
    for (size_t i = 0; i < u.tracks.size(); ++i)
        if (u.tracks[i].output.getFullPathName().toStdString() != r.tracks[i].output)
            return false;
    return true;
}

// Formats seconds as h:mm:ss with no cap on hours: 3725.4 rounds to 3725 and prints '1:02:05'.
// Negative or non-finite input prints 'unknown'.
std::string clock (double seconds)
{
    if (! std::isfinite (seconds) || seconds < 0)
        return "unknown";
    const auto s = (long long) std::llround (seconds);
    char text[48];
    std::snprintf (text, sizeof (text), "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return text;
}

// Uses the singular only for exactly 1, so 0 gives '0 units'.
std::string plural (long long n, const char* one, const char* many)
{
    return std::to_string (n) + " " + (n == 1 ? one : many);
}
}

// Writes 'host pid', with ' slurm-job <id>' added when SLURM_JOB_ID is set; readUnitStates splits
// these words to test the process. A failed write is ignored, and the unit then renders without a
// mark.
RunningMark::RunningMark (const WorkFolder& work, const std::string& id)
    : file (work.runningFolder().getChildFile (id))
{
    std::string text = hostName() + " " + std::to_string (::getpid());
    if (const char* job = std::getenv ("SLURM_JOB_ID"))
        text += " slurm-job " + std::string (job);
    text += "\n";
    std::string error;
    writeFileAtomically (file, text, error);
}

RunningMark::~RunningMark()
{
    file.deleteFile();
}

// states holds one entry per plan unit, in plan order, which is what statusText and
// makeCatalogueReport index by.
std::vector<UnitState> readUnitStates (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options)
{
    std::vector<UnitState> states (plan.units.size());
    const auto host = hostName();
    for (size_t i = 0; i < plan.units.size(); ++i)
    {
        const auto& u = plan.units[i];
        auto& s = states[i];
        // A problem from planning makes a unit failed before anything on disk is read.
        if (! u.problem.empty())
        {
            s.kind = UnitState::failed;
            s.reason = u.problem;
            continue;
        }
        const auto mark = work.runningFolder().getChildFile (u.id);
        if (mark.existsAsFile())
        {
            // A mark from this host counts as running only while its pid exists; kill with signal
            // 0 sends nothing and only tests it. A mark from another host, or one with fewer than
            // two words, is always believed, since its process cannot be checked from here.
            const auto words = juce::StringArray::fromTokens (mark.loadFileAsString(), " \n", "");
            const bool here = words.size() >= 2 && words[0].toStdString() == host;
            const bool alive = ! here || ::kill ((pid_t) words[1].getIntValue(), 0) == 0;
            // A dead mark from this host falls through to the record, as if the unit were not
            // running.
            if (alive)
            {
                s.kind = UnitState::running;
                s.where = mark.loadFileAsString().trim().toStdString();
                continue;
            }
        }
        // A record counts only if its settings key matches the current options and its outputs
        // match the plan; otherwise hasRecord stays false and the record is not used.
        if (work.readRecord (u.id, s.record) && s.record.settingsKey == unitSettingsKey (options, u) && sameOutputs (u, s.record))
        {
            s.hasRecord = true;
            // Any status other than 'done' counts as failed, with the record's reason.
            s.kind = s.record.status == "done" ? UnitState::done : UnitState::failed;
            s.reason = s.record.reason;
        }
    }
    return states;
}

std::string statusText (const WorkFolder& work, const CataloguePlan& plan, const std::vector<UnitState>& states)
{
    // counts and tracks are indexed by the kind's value, and names below gives the label for each
    // index.
    long long counts[4] {}, tracks[4] {};
    double audioDone = 0;
    for (size_t i = 0; i < states.size(); ++i)
    {
        counts[states[i].kind] += 1;
        tracks[states[i].kind] += (long long) plan.units[i].tracks.size();
        if (states[i].kind == UnitState::done)
            for (const auto& t : states[i].record.tracks)
                audioDone += t.seconds;
    }
    // Throughput over the units finished since the plan was last made (the
    // current run), else over all of them.
    const double planTime = (double) work.plan().getLastModificationTime().toMilliseconds() / 1000.0;
    double first = INFINITY, last = -INFINITY, audio = 0;
    long long doneTracks = 0;
    // doneTracks stays 0 only when the first pass matched nothing, and only then does the second
    // pass run over every done unit.
    for (int pass = 0; pass < 2 && doneTracks == 0; ++pass)
        for (const auto& s : states)
            if (s.kind == UnitState::done && (pass == 1 || s.record.started >= planTime - 1.0))
            {
                first = std::min (first, s.record.started);
                last = std::max (last, s.record.finished);
                doneTracks += (long long) s.record.tracks.size();
                for (const auto& t : s.record.tracks)
                    audio += t.seconds;
            }
    std::ostringstream o;
    o << "catalogue " << plan.source << ": " << plural ((long long) states.size(), "unit", "units") << ", "
      << plural (tracks[0] + tracks[1] + tracks[2] + tracks[3], "track", "tracks") << '\n';
    const char* names[4] { "pending", "running", "done", "failed" };
    // Rows print in the order done, running, failed, pending.
    for (int k : { 2, 1, 3, 0 })
    {
        char line[160];
        std::snprintf (line, sizeof (line), "  %-9s %6lld units  %7lld tracks", names[k], counts[k], tracks[k]);
        o << line;
        if (k == UnitState::done)
            o << "  (" << juce::String (audioDone / 3600.0, 2) << " h of audio)";
        o << '\n';
    }
    // Throughput is tracks per hour over the wall span from the earliest start to the latest
    // finish. For example, 120 tracks over 2 h give 60 tracks/h, and 30 tracks still left give 30
    // / 60 h, printed as 0:30:00.
    const double span = last - first;
    if (doneTracks > 0 && span > 0)
    {
        const double perHour = doneTracks / span * 3600.0;
        o << "  throughput " << std::llround (perHour) << " tracks/h, " << juce::String (audio / span, 1)
          << "x real time (" << clock (span) << " of work)\n";
        const long long left = tracks[UnitState::pending] + tracks[UnitState::running];
        if (left > 0)
            o << "  time left  about " << clock (left / perHour * 3600.0) << " at that pace\n";
    }
    else if (counts[UnitState::done] < (long long) states.size())
        o << "  throughput not known yet (no unit finished in this run)\n";
    // Each running unit is named with where it runs, and each failed one with its reason.
    for (size_t i = 0; i < states.size(); ++i)
    {
        const auto& u = plan.units[i];
        if (states[i].kind == UnitState::running)
            o << "  running " << (u.album.empty() ? u.tracks.front().input.getFileName().toStdString() : "album '" + u.album + "'")
              << " on " << states[i].where << '\n';
        if (states[i].kind == UnitState::failed)
            o << "  failed  " << (u.album.empty() ? std::string() : "album '" + u.album + "': ") << states[i].reason << '\n';
    }
    return o.str();
}

namespace
{
// Quotes a field only when it holds a comma, quote or line break, doubling each inner quote: a,"b
// becomes "a,""b".
std::string csvField (const std::string& s)
{
    if (s.find_first_of (",\"\r\n") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s)
        q += c == '"' ? std::string ("\"\"") : std::string (1, c);
    return q + "\"";
}

// Non-finite values become empty cells, so the columns hold only numbers.
std::string csvNumber (double v, int decimals = 2)
{
    return std::isfinite (v) ? JsonWriter::number (v, decimals) : std::string();
}

const char* kindName (UnitState::Kind k)
{
    switch (k)
    {
        case UnitState::done:    return "done";
        case UnitState::failed:  return "failed";
        case UnitState::running: return "running";
        case UnitState::pending: break;
    }
    return "pending";
}
}

// Reads plan.units and states as parallel arrays, so states needs one entry per unit. It makes two
// passes: the first writes the unit array, and the second writes the track array and the CSV rows
// while it tallies the totals and the worst peak and loudness error.
CatalogueReport makeCatalogueReport (const CataloguePlan& plan, const CommandLine& options, const std::vector<UnitState>& states)
{
    CatalogueReport report;
    JsonWriter w;
    w.beginObject();
    w.key ("renderer").value (rendererVersion());
    w.key ("catalogue").value (plan.source);
    // The report's settings come from a unit that carries only the catalogue's target, so they
    // show the catalogue-wide options and no row's own target.
    CatalogueUnit whole;
    whole.target = options.target;
    w.key ("settings").raw (unitSettingsJson (options, whole));

    std::ostringstream csv;
    csv << "album,line,input,output,status,input_lufs,input_tp_dbtp,output_lufs,output_tp_dbtp,output_tp_reconstructed_dbtp,"
           "gain_reduction_db,target_lufs,loudness_error_lu,sha256,error\n";

    long long tracksTotal = 0, tracksDone = 0, tracksFailed = 0, unitsDone = 0;
    double audio = 0;
    // Worst values start at minus infinity so the first finite value wins; if none is found they
    // stay non-finite and the summary leaves out their lines.
    double worstPeak = -INFINITY, worstError = -INFINITY;
    std::string worstPeakWhere, worstErrorWhere;

    w.key ("units").beginArray();
    for (size_t i = 0; i < plan.units.size(); ++i)
    {
        const auto& u = plan.units[i];
        const auto& s = states[i];
        const auto& r = s.record;
        w.beginObject();
        w.key ("id").value (u.id);
        w.key ("album").value (u.album);
        w.key ("tracks").value ((int) u.tracks.size());
        w.key ("status").value (kindName (s.kind));
        w.key ("reason").value (s.kind == UnitState::failed ? s.reason : std::string());
        double error = NAN;
        if (u.target)
        {
            w.key ("target_lufs").value (u.target->lufs, 2);
            w.key ("target_ceiling_dbtp").value (u.target->ceilingDb, 2);
        }
        else
        {
            w.key ("target_lufs").null();
            w.key ("target_ceiling_dbtp").null();
        }
        if (s.hasRecord)
        {
            w.key ("input_lufs").value (r.albumInputLufs, 2);
            w.key ("output_lufs").value (r.albumOutputLufs, 2);
            w.key ("output_peak_dbtp").value (r.albumOutputPeakDb, 2);
            if (r.hasTarget && s.kind == UnitState::done)
            {
                // An album's error is its whole output loudness minus its target: -13.6 against
                // -14 gives 0.4 LU. The worst error is compared by absolute value.
                error = r.albumOutputLufs - r.targetLufs;
                w.key ("loudness_error_lu").value (error, 2);
                if (std::isfinite (error) && std::abs (error) > worstError)
                {
                    worstError = std::abs (error);
                    // A single is named by its output path, an album by its name.
                    worstErrorWhere = u.album.empty() ? r.tracks.front().output : "album '" + u.album + "'";
                }
            }
        }
        if (u.ceilingDb)
            w.key ("ceiling_db").value (*u.ceilingDb, 2);
        w.endObject();

        // Units that are running or pending both count as unfinished.
        if (s.kind == UnitState::done)
            ++unitsDone;
        else if (s.kind == UnitState::failed)
        {
            ++report.failedUnits;
            report.failures.push_back ((u.album.empty() ? std::string() : "album '" + u.album + "': ") + s.reason);
        }
        else
            ++report.unfinishedUnits;
    }
    w.endArray();

    w.key ("tracks").beginArray();
    for (size_t i = 0; i < plan.units.size(); ++i)
    {
        const auto& u = plan.units[i];
        const auto& s = states[i];
        for (size_t k = 0; k < u.tracks.size(); ++k)
        {
            ++tracksTotal;
            const auto& t = u.tracks[k];
            // A track's record is used only when the unit has a record with an entry at this
            // index.
            const TrackRecord* r = s.hasRecord && k < s.record.tracks.size() ? &s.record.tracks[k] : nullptr;
            // A track is done only when its unit is done and its own record is too.
            const bool done = s.kind == UnitState::done && r != nullptr && r->status == "done";
            tracksDone += done ? 1 : 0;
            // Every track of a failed unit counts as failed, whatever its own record says.
            tracksFailed += s.kind == UnitState::failed ? 1 : 0;
            const std::string status = done ? "done" : kindName (s.kind);
            // A failed track shows its own error when its record has one, else the unit's reason.
            std::string error = s.kind == UnitState::failed ? (r != nullptr && ! r->error.empty() ? r->error : s.reason) : std::string();
            const std::string input = t.input == juce::File() ? std::string() : t.input.getFullPathName().toStdString();
            const std::string output = t.output == juce::File() ? std::string() : t.output.getFullPathName().toStdString();
            // An album's tracks keep their levels: its loudness error is the album's, in its unit.
            const double loudnessError = done && u.target && u.album.empty() ? r->outputLufs - u.target->lufs : NAN;
            w.beginObject();
            w.key ("album").value (u.album);
            w.key ("line").value (t.line);
            w.key ("input").value (input);
            w.key ("output").value (output);
            w.key ("status").value (status);
            w.key ("error").value (error);
            // Measurements are written whenever the track's own record is done, even in a unit
            // that is not, so a failed album's good tracks still show their levels; only done
            // tracks feed the totals.
            if (r != nullptr && r->status == "done")
            {
                if (done)
                {
                    audio += r->seconds;
                    // The worst peak is the larger of the true and reconstructed peaks, over done
                    // tracks only.
                    if (std::max (r->outputTruePeakDbtp, r->outputReconstructedPeakDbtp) > worstPeak)
                    {
                        worstPeak = std::max (r->outputTruePeakDbtp, r->outputReconstructedPeakDbtp);
                        worstPeakWhere = output;
                    }
                }
                w.key ("seconds").value (r->seconds, 3);
                w.key ("sample_rate").value (r->sampleRate, 0);
                w.key ("channels").value (r->channels);
                w.key ("format").value (r->format);
                w.key ("bits").value (r->bits);
                w.key ("input_lufs").value (r->inputLufs, 2);
                w.key ("input_lra_lu").value (r->inputLraLu, 2);
                w.key ("input_tp_dbtp").value (r->inputTruePeakDbtp, 2);
                w.key ("output_lufs").value (r->outputLufs, 2);
                w.key ("output_lra_lu").value (r->outputLraLu, 2);
                w.key ("output_tp_dbtp").value (r->outputTruePeakDbtp, 2);
                w.key ("output_tp_reconstructed_dbtp").value (r->outputReconstructedPeakDbtp, 2);
                w.key ("output_sample_peak_dbfs").value (r->outputSamplePeakDbfs, 2);
                w.key ("gain_reduction_db").value (r->gainReductionDb, 2);
                w.key ("input_gain_db").value (r->inputGainDb, 2);
                w.key ("threshold_db").value (r->thresholdDb, 2);
                w.key ("ceiling_db").value (r->ceilingDb, 2);
                if (u.target)
                    w.key ("target_lufs").value (u.target->lufs, 2);
                w.key ("loudness_error_lu").value (loudnessError, 2);
                w.key ("settings").value (r->settings);
                w.key ("sha256").value (r->sha256);
                w.key ("warnings").beginArray();
                for (const auto& warning : r->warnings)
                    w.value (warning);
                w.endArray();
            }
            w.endObject();

            csv << csvField (u.album) << ',' << t.line << ',' << csvField (input) << ',' << csvField (output) << ',' << status;
            // Every CSV row has the same 15 columns: a track without measurements gets nine empty
            // cells, matching the nine values written for a done track.
            if (r != nullptr && r->status == "done")
                csv << ',' << csvNumber (r->inputLufs) << ',' << csvNumber (r->inputTruePeakDbtp) << ',' << csvNumber (r->outputLufs)
                    << ',' << csvNumber (r->outputTruePeakDbtp) << ',' << csvNumber (r->outputReconstructedPeakDbtp) << ','
                    << csvNumber (r->gainReductionDb) << ',' << (u.target ? csvNumber (u.target->lufs) : std::string()) << ','
                    << csvNumber (loudnessError) << ',' << r->sha256;
            else
                csv << ",,,,,,,,,";
            csv << ',' << csvField (error) << '\n';
        }
    }
    w.endArray();

    w.key ("summary").beginObject();
    w.key ("units").value ((int) plan.units.size());
    w.key ("units_done").value ((long long) unitsDone);
    w.key ("units_failed").value (report.failedUnits);
    w.key ("units_unfinished").value (report.unfinishedUnits);
    w.key ("tracks").value (tracksTotal);
    w.key ("tracks_done").value (tracksDone);
    w.key ("tracks_failed").value (tracksFailed);
    w.key ("audio_hours").value (audio / 3600.0, 3);
    w.key ("worst_true_peak_dbtp").value (worstPeak, 2);
    w.key ("worst_true_peak_output").value (worstPeakWhere);
    w.key ("worst_loudness_error_lu").value (worstError, 2);
    w.key ("worst_loudness_error_at").value (worstErrorWhere);
    w.key ("failures").beginArray();
    for (const auto& f : report.failures)
        w.value (f);
    w.endArray();
    w.endObject();
    w.endObject();
    report.json = w.text();
    report.csv = csv.str();

    std::ostringstream summary;
    // For example, '3 units (12 tracks): 2 done, 1 failed, 0 unfinished'.
    summary << plural ((long long) plan.units.size(), "unit", "units") << " (" << plural (tracksTotal, "track", "tracks") << "): "
            << unitsDone << " done, " << report.failedUnits << " failed, " << report.unfinishedUnits << " unfinished\n";
    if (std::isfinite (worstPeak))
        summary << "worst true peak " << JsonWriter::number (worstPeak, 2) << " dBTP (" << worstPeakWhere << ")\n";
    if (std::isfinite (worstError))
        summary << "worst loudness error " << JsonWriter::number (worstError, 2) << " LU (" << worstErrorWhere << ")\n";
    report.summary = summary.str();
    return report;
}

// Reads the states from disk anew, builds the report and writes the CSV, then the JSON; if the CSV
// write fails, the JSON is not tried. Returns 1 when any unit failed or is unfinished, else 0.
int writeCatalogueReport (const WorkFolder& work, const CataloguePlan& plan, const CommandLine& options, std::ostream& out,
                          std::ostream& err)
{
    const auto states = readUnitStates (work, plan, options);
    const auto report = makeCatalogueReport (plan, options, states);
    std::string error;
    if (! writeFileAtomically (work.reportCsv(), report.csv, error) || ! writeFileAtomically (work.reportJson(), report.json, error))
    {
        err << "veltrane-render: " << error << '\n';
        return 1;
    }
    out << report.summary << "report: " << work.reportCsv().getFullPathName() << ", " << work.reportJson().getFullPathName() << '\n';
    for (const auto& f : report.failures)
        err << "veltrane-render: failed: " << f << '\n';
    if (report.unfinishedUnits > 0)
        err << "veltrane-render: " << report.unfinishedUnits << (report.unfinishedUnits == 1 ? " unit is" : " units are")
            << " not finished; run the same command again to go on\n";
    return report.failedUnits + report.unfinishedUnits > 0 ? 1 : 0;
}
