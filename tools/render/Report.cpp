/*
 * Formats the outcome of renderings two ways: a before-and-after table for people, and a JSON
 * array of string-valued objects for machines. It also builds a one-line warning when the output's
 * true peak passes where limited peaks were promised to land. The shared helpers keep the two
 * outputs in agreement. `number` and `signedNumber` give every value the same rounding and signs.
 * `promisedCeiling` and `truePeakOverCeiling` decide an over once for the warning, the table's
 * ceiling line and the JSON flag. A report whose `error` is set becomes a short error object in
 * JSON.
 */
#include "Report.h"

#include <JuceHeader.h>

#include <cmath>
#include <iomanip>
#include <sstream>

namespace
{
// Fixed-point text with `decimals` places. NaN and the infinities get words, because a peak of
// silence is -inf. A value that would round to zero prints as plain zero, so no "-0.00" appears.
// For example, -0.004 at two places is under 0.005 in size and prints "0.00".
std::string number (double v, int decimals = 2)
{
    if (std::isnan (v))
        return "nan";
    if (! std::isfinite (v))
        return v < 0.0 ? "-inf" : "inf";
    std::ostringstream s;
    s << std::fixed << std::setprecision (decimals) << (std::abs (v) < 0.5 * std::pow (10.0, -decimals) ? 0.0 : v);
    return s.str();
}

std::string signedNumber (double v, int decimals = 1)
{
    const auto s = number (v, decimals);
    return (std::isfinite (v) && s[0] != '-' && s.find_first_not_of ("0.") != std::string::npos) ? "+" + s : s;
}

// JUCE's JSON writer adds the quotes and escapes the text, so names and messages with quotes or
// backslashes stay valid JSON.
std::string jsonString (const std::string& text)
{
    return juce::JSON::toString (juce::var (juce::String (text))).toStdString();
}

// Minutes and seconds to a tenth, with the seconds zero-padded to four characters: 125.3 s gives
// "2:05.3". A zero sample rate gives "0:00.0" rather than dividing by zero.
std::string duration (const RenderReport& r)
{
    const double seconds = r.sampleRate > 0.0 ? (double) r.lengthInSamples / r.sampleRate : 0.0;
    std::ostringstream s;
    s << (int) (seconds / 60.0) << ':' << std::setw (4) << std::setfill ('0') << std::fixed << std::setprecision (1)
      << std::fmod (seconds, 60.0);
    return s.str();
}

// One table line with columns of 18, 8, 6 and 8 characters. The unit after the input column is
// left blank when there is no input value, as in the output-only full-band rows, so the output
// column stays aligned.
std::string row (const std::string& label, const std::string& in, const std::string& out, const std::string& unit)
{
    std::ostringstream s;
    s << "  " << std::left << std::setw (18) << label << std::right << std::setw (8) << in << ' ' << std::left
      << std::setw (6) << (in.empty() ? "" : unit) << std::right << std::setw (8) << out << ' ' << unit << '\n';
    return s.str();
}

// Where limited peaks land. With a loudness target the promise is the
// target's ceiling (the search may set the processor's a little under it).
double promisedCeiling (const RenderReport& r)
{
    return r.target.active ? r.target.ceilingDb : r.ceilingDb;
}

// More than this over the ceiling is an over, not rounding.
constexpr double overToleranceDb = 0.05;

// Either of the output's true peaks, BS.1770's or the full band's, is more
// than a rounding over where limited peaks land.
bool truePeakOverCeiling (const RenderReport& r)
{
    // For example, with a ceiling of -1.0 dB, a true peak of -0.96 is held and one of -0.94 is an
    // over.
    return r.output.maxPeakDbtp() > promisedCeiling (r) + overToleranceDb;
}

// Both true peaks, which the ceiling line and the warning give.
std::string bothTruePeaks (const LoudnessStats& s)
{
    // The full-band figure is added only when full-band peaks were measured, that is, when their
    // vector is not empty.
    std::string text = signedNumber (s.maxTruePeakDbtp(), 2) + " dBTP (BS.1770)";
    if (! s.reconstructedPeakDbtp.empty())
        text += " and " + signedNumber (s.maxReconstructedPeakDbtp(), 2) + " dBTP (full band)";
    return text;
}

// A mono file's rows carry no channel suffix. In any other layout channel 0 is "L" and every other
// channel is "R".
const char* channelName (int channel, int numChannels)
{
    if (numChannels == 1)
        return "";
    return channel == 0 ? " L" : " R";
}

// An input that failed gets only its name, its output name when one was chosen, and the error. The
// error comes last, so it has no trailing comma.
std::string errorObject (const RenderReport& r, const std::string& indent)
{
    std::ostringstream s;
    s << indent << "{\n";
    s << indent << "\t\"input_file\" : " << jsonString (r.inputName) << ",\n";
    if (! r.outputName.empty())
        s << indent << "\t\"output_file\" : " << jsonString (r.outputName) << ",\n";
    s << indent << "\t\"error\" : " << jsonString (r.error) << "\n";
    s << indent << "}";
    return s.str();
}

// Every value goes out as a JSON string, counts and flags included, through `jsonString`. The
// target fields are appended only when a target was active. Within them, the shortfall appears
// only when the target was missed, and the album figures only for an album.
std::string reportObject (const RenderReport& r, const std::string& indent)
{
    if (! r.error.empty())
        return errorObject (r, indent);

    std::vector<std::pair<std::string, std::string>> fields {
        { "input_i", number (r.input.integratedLufs) },
        { "input_tp", number (r.input.maxTruePeakDbtp()) },
        { "input_lra", number (r.input.loudnessRangeLu) },
        { "input_thresh", number (r.input.thresholdLufs) },
        { "input_sample_peak", number (r.input.maxSamplePeakDbfs()) },
        { "output_i", number (r.output.integratedLufs) },
        { "output_tp", number (r.output.maxTruePeakDbtp()) },
        { "output_tp_reconstructed", number (r.output.maxReconstructedPeakDbtp()) },
        { "output_lra", number (r.output.loudnessRangeLu) },
        { "output_thresh", number (r.output.thresholdLufs) },
        { "output_sample_peak", number (r.output.maxSamplePeakDbfs()) },
        { "max_gain_reduction", number (r.maxGainReductionDb) },
        { "latency_samples", std::to_string (r.latencySamples) },
        { "sample_rate", std::to_string ((long long) std::llround (r.sampleRate)) },
        { "channels", std::to_string (r.numChannels) },
        { "length_samples", std::to_string (r.lengthInSamples) },
        { "clipped_samples", std::to_string (r.clippedSamples) },
        { "input_samples_above_60_dbfs", std::to_string (r.absurdInputSamples) },
        { "input_gain", number (r.inputGainDb) },
        { "threshold", number (r.thresholdDb) },
        { "true_peak_mode", r.truePeakMode ? "on" : "off" },
        { "true_peak_fell_back", r.truePeakFellBack ? "true" : "false" },
        { "true_peak_over_ceiling", truePeakOverCeiling (r) ? "true" : "false" },
    };
    const auto& t = r.target;
    if (t.active)
    {
        fields.insert (fields.end(), {
            { "target_i", number (t.lufs) },
            { "target_tp", number (t.ceilingDb) },
            // The target's ceiling counts true peaks in either mode (the
            // key stays for readers of earlier reports, where sample-peak
            // mode made it "sample").
            { "target_peak_kind", "true" },
            { "target_offset", number (t.lufs - r.output.integratedLufs) },
            { "target_reached", t.reached ? "true" : "false" },
            { "passes", std::to_string (t.passes) },
        });
        if (! t.reached)
            fields.push_back ({ "target_shortfall", t.shortfall });
        if (t.album)
            fields.insert (fields.end(), {
                { "album_tracks", std::to_string (t.albumTracks) },
                { "album_input_i", number (t.albumInputLufs) },
                { "album_output_i", number (t.albumOutputLufs) },
                { "album_output_tp", number (t.albumOutputPeakDb) },
            });
    }

    std::ostringstream s;
    s << indent << "{\n";
    s << indent << "\t\"input_file\" : " << jsonString (r.inputName) << ",\n";
    s << indent << "\t\"output_file\" : " << jsonString (r.outputName) << ",\n";
    if (! r.plotName.empty())
        s << indent << "\t\"plot_file\" : " << jsonString (r.plotName) << ",\n";
    // Each scalar field can end in a comma because the per-channel arrays and the warnings always
    // follow. The warnings array is written last and closes the object without a comma.
    for (const auto& [key, value] : fields)
        s << indent << "\t\"" << key << "\" : " << jsonString (value) << ",\n";

    // Per-channel values are quoted strings too, matching the scalar fields, so "-inf" stays
    // expressible.
    auto perChannel = [&s, &indent] (const char* key, const std::vector<double>& values, bool last)
    {
        s << indent << "\t\"" << key << "\" : [";
        for (size_t i = 0; i < values.size(); ++i)
            s << (i ? ", " : "") << '"' << number (values[i]) << '"';
        s << "]" << (last ? "\n" : ",\n");
    };
    perChannel ("input_tp_per_channel", r.input.truePeakDbtp, false);
    perChannel ("input_sample_peak_per_channel", r.input.samplePeakDbfs, false);
    perChannel ("output_tp_per_channel", r.output.truePeakDbtp, false);
    perChannel ("output_tp_reconstructed_per_channel", r.output.reconstructedPeakDbtp, false);
    perChannel ("output_sample_peak_per_channel", r.output.samplePeakDbfs, false);
    s << indent << "\t\"warnings\" : [";
    for (size_t i = 0; i < r.warnings.size(); ++i)
        s << (i ? ", " : "") << jsonString (r.warnings[i]);
    s << "]\n";
    s << indent << "}";
    return s.str();
}
}

// Picks the cause to name by whether the samples themselves are over and which peak mode ran.
// Samples over in sample-peak mode, chosen or fallen back to, get the fullest explanation.
// "--true-peak on" is suggested only when sample-peak mode was the user's choice. When only the
// peaks between samples are over, the cause is the fallback, the chosen sample-peak mode, or
// content near half the sample rate in true-peak mode.
std::string ceilingWarning (const RenderReport& r)
{
    if (! truePeakOverCeiling (r))
        return {};
    const double ceiling = promisedCeiling (r);
    // Any ceiling label other than "ceiling" is described as where the peaks are set.
    const char* where = r.target.active ? "the target's ceiling" : r.ceilingLabel == "ceiling" ? "the ceiling" : "where the peaks are set";
    std::string s = r.outputName + ": output true peak " + bothTruePeaks (r.output) + " is over " + where + " ("
                  + signedNumber (ceiling, 2) + " dB)";
    const bool samplesOver = r.output.maxSamplePeakDbfs() > ceiling + overToleranceDb;
    if (samplesOver && (! r.truePeakMode || r.truePeakFellBack))
        return s + "; the samples themselves reach " + signedNumber (r.output.maxSamplePeakDbfs(), 2)
             + " dBFS: one-sample peaks in the input get through the sample-peak mode in part, and peaks between samples"
               " not at all" + (r.truePeakFellBack ? "" : "; --true-peak on holds both");
    if (samplesOver)
        return s + "; the samples themselves reach " + signedNumber (r.output.maxSamplePeakDbfs(), 2) + " dBFS";
    if (r.truePeakFellBack)
        return s + ": peaks between the samples, which the sample-peak mode the true-peak mode fell back to at this rate"
                   " does not see";
    if (! r.truePeakMode)
        return s + ": peaks between the samples, which the sample-peak mode does not see; --true-peak on holds them";
    return s + ": peaks between the samples from content close to half the sample rate, past the true-peak mode's interpolator";
}

// The header line calls any layout other than one channel "stereo", and adds "float" only at 32
// bits. The per-channel rows index the input and output peak vectors up to `numChannels`, so each
// vector must have that many entries. The input-gain line appears only when a gain was applied.
// The ceiling line appears only when output true peaks were measured.
std::string humanReport (const RenderReport& r)
{
    std::ostringstream s;
    s << r.inputName << " -> " << r.outputName << '\n';
    s << "  " << (long long) std::llround (r.sampleRate) << " Hz, " << (r.numChannels == 1 ? "mono" : "stereo") << ", "
      << duration (r) << ", written as " << r.bitsPerSample << "-bit " << (r.bitsPerSample == 32 ? "float " : "")
      << r.outputFormat << '\n';
    s << "  " << r.settings << '\n';
    s << row ("", "input", "output", "");
    s << row ("Integrated", signedNumber (r.input.integratedLufs), signedNumber (r.output.integratedLufs), "LUFS");
    s << row ("Loudness range", number (r.input.loudnessRangeLu, 1), number (r.output.loudnessRangeLu, 1), "LU");
    for (int c = 0; c < r.numChannels; ++c)
        s << row (std::string ("Sample peak") + channelName (c, r.numChannels),
                  signedNumber (r.input.samplePeakDbfs[(size_t) c]), signedNumber (r.output.samplePeakDbfs[(size_t) c]), "dBFS");
    for (int c = 0; c < r.numChannels; ++c)
        s << row (std::string ("True peak") + channelName (c, r.numChannels),
                  signedNumber (r.input.truePeakDbtp[(size_t) c]), signedNumber (r.output.truePeakDbtp[(size_t) c]), "dBTP");
    for (size_t c = 0; c < r.output.reconstructedPeakDbtp.size(); ++c)
        s << row (std::string ("Full-band peak") + channelName ((int) c, r.numChannels), "", signedNumber (r.output.reconstructedPeakDbtp[c]), "dBTP");
    if (r.inputGainDb != 0.0)
        s << "  Input gain             " << signedNumber (r.inputGainDb, 2) << " dB\n";
    if (! r.output.truePeakDbtp.empty())
        s << "  " << std::left << std::setw (23) << (r.ceilingLabel == "ceiling" ? "Ceiling" : "Peaks set to")
          << signedNumber (promisedCeiling (r), 2) << " dB: " << (truePeakOverCeiling (r) ? "OVER" : "held") << ", true peak "
          << bothTruePeaks (r.output) << '\n';
    s << "  Largest gain reduction " << number (r.maxGainReductionDb, 1) << " dB\n";
    const auto& t = r.target;
    if (t.active)
    {
        const char* peakUnit = " dBTP";
        s << "  Target                 " << signedNumber (t.lufs) << " LUFS, peaks at most " << signedNumber (t.ceilingDb) << peakUnit
          << ": " << (t.reached ? "reached" : "MISSED") << " in " << t.passes << (t.passes == 1 ? " pass" : " passes")
          << " (input gain " << signedNumber (r.inputGainDb, 2) << " dB, threshold " << signedNumber (r.thresholdDb, 2) << " dB)\n";
        if (! t.reached)
            s << "                         " << t.shortfall << '\n';
        if (t.album)
            s << "  Album of " << t.albumTracks << " files        " << signedNumber (t.albumInputLufs) << " LUFS in, "
              << signedNumber (t.albumOutputLufs, 2) << " LUFS out, peaks at " << signedNumber (t.albumOutputPeakDb, 2) << peakUnit << '\n';
    }
    // Latency in milliseconds from the sample count, for example 240 samples at 48000 Hz is 5.00
    // ms. A zero rate gives 0.
    s << "  Latency trimmed        " << r.latencySamples << " samples ("
      << number (r.sampleRate > 0.0 ? 1000.0 * r.latencySamples / r.sampleRate : 0.0, 2) << " ms)\n";
    if (! r.plotName.empty())
        s << "  Plot                   " << r.plotName << '\n';
    return s.str();
}

// Objects are tab-indented and separated by commas, with none after the last one. An empty list
// gives an empty array.
std::string jsonReport (const std::vector<RenderReport>& reports)
{
    std::ostringstream s;
    s << "[\n";
    for (size_t i = 0; i < reports.size(); ++i)
        s << reportObject (reports[i], "\t") << (i + 1 < reports.size() ? ",\n" : "\n");
    s << "]\n";
    return s.str();
}
