/*
 * Saves and loads unit records, and writes files so that no reader sees a partial one.
 * writeFileAtomically creates the parent folders, writes the text to a hidden sibling, flushes it
 * and renames it over the target. toJson lays out a record through JsonWriter in a fixed key
 * order, and fromJson reads the same keys back through JUCE's JSON parser. WorkFolder::readRecord
 * joins the two for a record in the work folder.
 */
#include "UnitRecord.h"

#include "AudioFiles.h"
#include "Folders.h"
#include "Json.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool writeFileAtomically (const juce::File& file, const std::string& text, std::string& error)
{
    if (int why = 0; ! makeFolders (file.getParentDirectory(), why))
    {
        error = systemError (file.getParentDirectory(), "cannot be created", why);
        return false;
    }
    // Example: report.json is written as .report.json.<pid>.tmp; the pid keeps two processes
    // writing the same file from sharing a temporary, and a sibling stays on the same file system,
    // which rename needs.
    const auto temporary = file.getSiblingFile ("." + file.getFileName() + "." + juce::String (::getpid()) + ".tmp");
    // O_TRUNC means a temporary left behind by an earlier process with the same pid is overwritten
    // rather than appended to.
    const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        error = systemError (temporary, "cannot be written", errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size())
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 is handled as a failure too, so the loop cannot spin; the partial
        // temporary is removed.
        if (n <= 0)
        {
            error = systemError (file, "cannot be written", errno);
            ::close (fd);
            ::unlink (temporary.getFullPathName().toRawUTF8());
            return false;
        }
        done += (size_t) n;
    }
    // The data is flushed before the rename, so once the new name appears its contents are on
    // disk; on any failure here the target keeps what it held before, and the temporary is
    // removed.
    if (::fsync (fd) != 0 || ::close (fd) != 0
        || ::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        error = systemError (file, "cannot be written", errno);
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}

std::string UnitRecord::toJson() const
{
    // Every field is written, empty strings included; minus infinity becomes null, and doubles
    // take the round-trip spelling so fromJson reads back the same values.
    JsonWriter w;
    w.beginObject();
    w.key ("id").value (id);
    w.key ("album").value (album);
    w.key ("status").value (status);
    w.key ("reason").value (reason);
    w.key ("fingerprint").value (fingerprint);
    w.key ("settings_key").value (settingsKey);
    w.key ("has_target").value (hasTarget);
    w.key ("target_lufs").value (targetLufs);
    w.key ("target_ceiling_db").value (targetCeilingDb);
    w.key ("target_reached").value (targetReached);
    w.key ("album_input_lufs").value (albumInputLufs);
    w.key ("album_output_lufs").value (albumOutputLufs);
    w.key ("album_output_peak_db").value (albumOutputPeakDb);
    w.key ("host").value (host);
    w.key ("started").value (started);
    w.key ("finished").value (finished);
    w.key ("tracks").beginArray();
    for (const auto& t : tracks)
    {
        w.beginObject();
        w.key ("line").value (t.line);
        w.key ("input").value (t.input);
        w.key ("output").value (t.output);
        w.key ("status").value (t.status);
        w.key ("error").value (t.error);
        w.key ("input_lufs").value (t.inputLufs);
        w.key ("input_lra").value (t.inputLraLu);
        w.key ("input_tp").value (t.inputTruePeakDbtp);
        w.key ("input_sample_peak").value (t.inputSamplePeakDbfs);
        w.key ("output_lufs").value (t.outputLufs);
        w.key ("output_lra").value (t.outputLraLu);
        w.key ("output_tp").value (t.outputTruePeakDbtp);
        w.key ("output_tp_reconstructed").value (t.outputReconstructedPeakDbtp);
        w.key ("output_sample_peak").value (t.outputSamplePeakDbfs);
        w.key ("gain_reduction_db").value (t.gainReductionDb);
        w.key ("input_gain_db").value (t.inputGainDb);
        w.key ("threshold_db").value (t.thresholdDb);
        w.key ("ceiling_db").value (t.ceilingDb);
        w.key ("seconds").value (t.seconds);
        w.key ("sample_rate").value (t.sampleRate);
        w.key ("channels").value (t.channels);
        w.key ("bits").value (t.bits);
        w.key ("format").value (t.format);
        w.key ("settings").value (t.settings);
        w.key ("sha256").value (t.sha256);
        // A track with no warnings writes [].
        w.key ("warnings").beginArray();
        for (const auto& s : t.warnings)
            w.value (s);
        w.endArray();
        w.endObject();
    }
    w.endArray();
    w.endObject();
    return w.text();
}

namespace
{
// null (silence, written for minus infinity) reads back as minus infinity.
double num (const juce::var& v)
{
    // A key missing from the text reads the same way as null.
    return v.isVoid() || v.isUndefined() ? -INFINITY : (double) v;
}
}

bool UnitRecord::fromJson (const std::string& text, UnitRecord& r)
{
    juce::var root;
    // Text that does not parse, or whose top level is not an object, is rejected before r is
    // touched.
    if (juce::JSON::parse (juce::String::fromUTF8 (text.c_str(), (int) text.size()), root).failed() || ! root.isObject())
        return false;
    auto str = [] (const juce::var& v) { return v.toString().toStdString(); };
    // r is reset so that strings and flags absent from the text keep their defaults; numbers
    // absent from it come back as minus infinity through num.
    r = UnitRecord();
    r.id = str (root["id"]);
    r.album = str (root["album"]);
    r.status = str (root["status"]);
    r.reason = str (root["reason"]);
    r.fingerprint = str (root["fingerprint"]);
    r.settingsKey = str (root["settings_key"]);
    r.hasTarget = (bool) root["has_target"];
    r.targetLufs = num (root["target_lufs"]);
    r.targetCeilingDb = num (root["target_ceiling_db"]);
    r.targetReached = (bool) root["target_reached"];
    r.albumInputLufs = num (root["album_input_lufs"]);
    r.albumOutputLufs = num (root["album_output_lufs"]);
    r.albumOutputPeakDb = num (root["album_output_peak_db"]);
    r.host = str (root["host"]);
    r.started = num (root["started"]);
    r.finished = num (root["finished"]);
    // A missing tracks key, or one that is not an array, leaves the record with no tracks.
    if (auto* tracks = root["tracks"].getArray())
        for (const auto& v : *tracks)
        {
            TrackRecord t;
            t.line = (int) v["line"];
            t.input = str (v["input"]);
            t.output = str (v["output"]);
            t.status = str (v["status"]);
            t.error = str (v["error"]);
            t.inputLufs = num (v["input_lufs"]);
            t.inputLraLu = num (v["input_lra"]);
            t.inputTruePeakDbtp = num (v["input_tp"]);
            t.inputSamplePeakDbfs = num (v["input_sample_peak"]);
            t.outputLufs = num (v["output_lufs"]);
            t.outputLraLu = num (v["output_lra"]);
            t.outputTruePeakDbtp = num (v["output_tp"]);
            t.outputReconstructedPeakDbtp = num (v["output_tp_reconstructed"]);
            t.outputSamplePeakDbfs = num (v["output_sample_peak"]);
            t.gainReductionDb = num (v["gain_reduction_db"]);
            t.inputGainDb = num (v["input_gain_db"]);
            t.thresholdDb = num (v["threshold_db"]);
            t.ceilingDb = num (v["ceiling_db"]);
            t.seconds = num (v["seconds"]);
            t.sampleRate = num (v["sample_rate"]);
            t.channels = (int) v["channels"];
            t.bits = (int) v["bits"];
            t.format = str (v["format"]);
            t.settings = str (v["settings"]);
            t.sha256 = str (v["sha256"]);
            if (auto* warnings = v["warnings"].getArray())
                for (const auto& s : *warnings)
                    t.warnings.push_back (str (s));
            r.tracks.push_back (std::move (t));
        }
    // r is filled in either way, but it counts as read only with an id and a status of done or
    // failed.
    return ! r.id.empty() && (r.status == "done" || r.status == "failed");
}

bool WorkFolder::readRecord (const std::string& id, UnitRecord& record) const
{
    // False when the file is absent or its text does not make a valid record.
    const auto file = this->record (id);
    if (! file.existsAsFile())
        return false;
    return UnitRecord::fromJson (file.loadFileAsString().toStdString(), record);
}
