/*
 * Draws one render's picture at a fixed size and saves it as a PNG file. drawPlot writes a header
 * of text lines, then stacks three panels that share one horizontal scale: the input after the
 * input gain with the threshold marked, the output with the ceiling and the optional loudness
 * target, and the gain reduction. Every panel reads the same WaveformSummary columns, so column i
 * covers the same stretch of time in each one. writePlot holds a static mutex while it draws, then
 * writes the file outside that lock.
 */
#include "Plot.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{
constexpr int imageWidth = 1600;
constexpr int imageHeight = 900;
// The side margins hold the level labels on the left and the mark and target labels on the right.
// The text boxes drawn there are sized from these constants.
constexpr int marginLeft = 80, marginRight = 120;

const juce::Colour background (0xff15171c);
const juce::Colour panelColour (0xff1d2026);
const juce::Colour gridColour (0xff2c313a);
const juce::Colour textColour (0xffc9cdd5);
const juce::Colour dimTextColour (0xff8a909b);
const juce::Colour inputColour (0xff5b8fd6);
const juce::Colour outputColour (0xffffa500);
const juce::Colour reductionColour (0xffe8544e);
const juce::Colour targetColour (0xff7fd47f);

// Values that are not finite print as "-inf". A plus sign is added only when the value is positive
// and its printed text is not zero, so 0.04 at one decimal prints "0.0" and not "+0.0".
juce::String formatDb (double db, int decimals = 1)
{
    if (! std::isfinite (db))
        return "-inf";
    // (The framework's String (double, 0) means "as many digits as needed".)
    const auto text = decimals == 0 ? juce::String (juce::roundToInt (db)) : juce::String (db, decimals);
    return (db > 0.0 && text.getDoubleValue() != 0.0 ? "+" : "") + text;
}

// Steps under a second print fractional seconds, with two decimals below 0.1 s. Otherwise the time
// is rounded to whole seconds and shown as minutes:seconds from 60 s on, so 125 s prints "2:05".
juce::String formatTime (double seconds, double step)
{
    if (step < 1.0)
        return juce::String (seconds, step < 0.1 ? 2 : 1) + " s";
    const int s = (int) std::lround (seconds);
    if (s < 60)
        return juce::String (s) + " s";
    return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
}

// Takes the first step in the list that gives at most 12 intervals. For 200 s, 10 gives 20 and 15
// gives 13.3, both too many, so 30 s (6.7 intervals) is chosen. Lengths over twelve hours fall
// back to two-hour steps.
double niceTimeStep (double seconds)
{
    static const double steps[] { 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 1800, 3600 };
    for (double s : steps)
        if (seconds / s <= 12.0)
            return s;
    return 7200.0;
}

void drawLevelLabel (juce::Graphics& g, juce::Rectangle<float> area, float y, const juce::String& text)
{
    g.setColour (dimTextColour);
    g.setFont (12.0f);
    // The label is right-aligned in the left margin, ends 8 px short of the panel, and is centred
    // on y.
    g.drawText (text, juce::Rectangle<float> (area.getX() - (float) marginLeft, y - 7.0f, (float) marginLeft - 8.0f, 14.0f),
                juce::Justification::centredRight);
}

// One waveform panel over a linear amplitude scale of -scale to +scale:
// per column a pale bar from the smallest to the largest sample and a
// solid one for the RMS level, the way editors draw a waveform. The
// summary's values are drawn times `gain`.
void drawWaveform (juce::Graphics& g, juce::Rectangle<float> area, const WaveformSummary& summary, bool output, float gain,
                   float scale, juce::Colour colour, const juce::String& title, double markDb, const juce::String& markName)
{
    g.setColour (panelColour);
    g.fillRect (area);

    const float mid = area.getCentreY();
    // half is pixels per unit of amplitude. yFor clamps to ±scale, so anything louder stays inside
    // the panel.
    const float half = area.getHeight() * 0.5f / scale;
    auto yFor = [mid, half, scale] (float v) { return mid - juce::jlimit (-scale, scale, v) * half; };

    // The grid sits at full scale, half scale and zero, each labelled with its level in whole dB.
    // Zero amplitude has no finite level, so its line is labelled -inf.
    for (float v : { 1.0f, 0.5f, 0.0f, -0.5f, -1.0f })
    {
        const float y = yFor (v);
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) y, area.getX(), area.getRight());
        drawLevelLabel (g, area, y, v == 0.0f ? juce::String ("-inf") : formatDb (gainToDb (std::abs (v)), 0) + " dB");
    }

    const int n = (int) summary.columns.size();
    // The max avoids dividing by zero when the summary is empty. Each column is at least 1 px wide
    // so that dense summaries still show.
    const float columnWidth = area.getWidth() / (float) std::max (n, 1);
    for (int i = 0; i < n; ++i)
    {
        const auto& c = summary.columns[(size_t) i];
        const float x = area.getX() + (float) i * columnWidth, w = std::max (columnWidth, 1.0f);
        const float lo = (output ? c.outMin : c.inMin) * gain;
        const float hi = (output ? c.outMax : c.inMax) * gain;
        g.setColour (colour.withAlpha (0.45f));
        // The min-to-max bar is at least 1 px tall, so a silent column still draws a line.
        g.fillRect (x, yFor (hi), w, std::max (yFor (lo) - yFor (hi), 1.0f));

        if (c.samples > 0)
        {
            const double squares = output ? c.outSquares : c.inSquares;
            // Squares are summed over every channel, so the mean divides by frames times channels.
            // The solid bar spans ±rms around the centre.
            const float rms = gain * (float) std::sqrt (squares / ((double) c.samples * summary.numChannels));
            g.setColour (colour);
            g.fillRect (x, yFor (rms), w, std::max (yFor (-rms) - yFor (rms), 1.0f));
        }
    }

    // The mark is converted from dB to linear amplitude, so -1 dB becomes about 0.891. It is
    // dashed at both polarities, and its label sits in the right margin beside the positive line.
    const float level = (float) std::pow (10.0, markDb / 20.0);
    const float dashes[] { 6.0f, 5.0f };
    g.setColour (juce::Colours::white.withAlpha (0.8f));
    for (float y : { yFor (level), yFor (-level) })
        g.drawDashedLine (juce::Line<float> (area.getX(), y, area.getRight(), y), dashes, 2, 1.0f);
    g.setFont (13.0f);
    g.drawText (markName + " " + formatDb (markDb) + " dB",
                juce::Rectangle<float> (area.getRight() + 8.0f, yFor (level) - 8.0f, (float) marginRight - 10.0f, 16.0f),
                juce::Justification::centredLeft);

    g.setColour (textColour);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    // The title goes 22 px above the panel, in the 34 px gap the layout leaves between panels.
    g.drawText (title, juce::Rectangle<float> (area.getX(), area.getY() - 22.0f, 600.0f, 20.0f), juce::Justification::bottomLeft);
}

// The loudness target over the output's RMS bars: integrated loudness is a
// weighted mean square, so a dense master's solid bars sit about on it.
void drawTargetLine (juce::Graphics& g, juce::Rectangle<float> area, float scale, double lufs)
{
    // The LUFS value is used directly as a linear amplitude, so -14 LUFS lands at about 0.2 of
    // full scale.
    const float level = (float) std::pow (10.0, lufs / 20.0);
    const float mid = area.getCentreY(), half = area.getHeight() * 0.5f / scale;
    const float dashes[] { 2.0f, 3.0f };
    g.setColour (targetColour);
    for (float y : { mid - level * half, mid + level * half })
        g.drawDashedLine (juce::Line<float> (area.getX(), y, area.getRight(), y), dashes, 2, 1.5f);
    g.setFont (13.0f);
    g.drawText ("target " + formatDb (lufs) + " LUFS",
                juce::Rectangle<float> (area.getRight() + 8.0f, mid - level * half + 2.0f, (float) marginRight - 10.0f, 16.0f),
                juce::Justification::centredLeft);
}

void drawReduction (juce::Graphics& g, juce::Rectangle<float> area, const WaveformSummary& summary, double maxReductionDb)
{
    g.setColour (panelColour);
    g.fillRect (area);

    // Picks the first range whose 95% covers the largest reduction. For 7 dB, 6 is too small
    // (5.7), so 12 is chosen. Anything past 91.2 dB stays at 96, and yFor clamps it. Reduction
    // grows downward from 0 dB at the top.
    double range = 3.0;
    for (double r : { 3.0, 6.0, 12.0, 24.0, 48.0, 96.0 })
    {
        range = r;
        if (maxReductionDb <= r * 0.95)
            break;
    }
    auto yFor = [area, range] (double db) { return area.getY() + (float) (std::min (db, range) / range) * area.getHeight(); };

    for (int i = 0; i <= 3; ++i)
    {
        // Four grid lines divide the range into thirds, with one decimal below 10 dB. A 12 dB
        // range is labelled 0, -4.0, -8.0 and -12 dB.
        const double db = range * i / 3.0;
        const float y = yFor (db);
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) y, area.getX(), area.getRight());
        drawLevelLabel (g, area, y, (i == 0 ? juce::String ("0") : "-" + juce::String (db, db < 10.0 ? 1 : 0)) + " dB");
    }

    const int n = (int) summary.columns.size();
    const float columnWidth = area.getWidth() / (float) std::max (n, 1);
    juce::Path curve;
    // The path starts and ends on the top edge, so the closed fill covers the area between no
    // reduction and the curve. Each point sits at its column's centre, and gains above unity count
    // as no reduction.
    curve.startNewSubPath (area.getX(), area.getY());
    for (int i = 0; i < n; ++i)
    {
        const double db = std::max (0.0, -gainToDb (summary.columns[(size_t) i].gain));
        curve.lineTo (area.getX() + ((float) i + 0.5f) * columnWidth, yFor (db));
    }
    curve.lineTo (area.getRight(), area.getY());
    curve.closeSubPath();
    g.setColour (reductionColour.withAlpha (0.35f));
    g.fillPath (curve);
    g.setColour (reductionColour);
    g.strokePath (curve, juce::PathStrokeType (1.2f));

    g.setColour (textColour);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText ("Gain reduction (largest " + juce::String (maxReductionDb, 1) + " dB)",
                juce::Rectangle<float> (area.getX(), area.getY() - 22.0f, 400.0f, 20.0f), juce::Justification::bottomLeft);
}

void drawTimeAxis (juce::Graphics& g, const std::vector<juce::Rectangle<float>>& panels, float axisY, double seconds)
{
    // There is no axis without a positive length. The lines are placed by the first panel's x and
    // width, which is right only while all panels share them.
    if (seconds <= 0.0 || panels.empty())
        return;
    const double step = niceTimeStep (seconds);
    const auto& first = panels.front();
    g.setFont (12.0f);
    // The small epsilon keeps the last tick when the length is an exact multiple of the step.
    for (int k = 0; k * step <= seconds + 1e-9; ++k)
    {
        const double t = k * step;
        const float x = first.getX() + (float) (t / seconds) * first.getWidth();
        g.setColour (gridColour.withAlpha (0.7f));
        for (const auto& p : panels)
            g.drawVerticalLine ((int) x, p.getY(), p.getBottom());
        g.setColour (dimTextColour);
        g.drawText (formatTime (t, step), juce::Rectangle<float> (x - 40.0f, axisY, 80.0f, 16.0f), juce::Justification::centred);
    }
}

juce::String statsLine (const char* name, const LoudnessStats& s)
{
    auto line = juce::String (name) + "  " + formatDb (s.integratedLufs) + " LUFS   LRA " + juce::String (s.loudnessRangeLu, 1)
              + " LU   peak " + formatDb (s.maxSamplePeakDbfs()) + " dBFS   true peak " + formatDb (s.maxTruePeakDbtp()) + " dBTP";
    // The full-band peak is appended only when the stats carry reconstructed peaks.
    if (! s.reconstructedPeakDbtp.empty())
        line << " (full band " << formatDb (s.maxReconstructedPeakDbtp(), 2) << ")";
    return line;
}
}

juce::Image drawPlot (const WaveformSummary& summary, const RenderReport& report)
{
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.fillAll (background);

    // Only the file-name part of the input path is shown.
    const auto name = juce::File::createFileWithoutCheckingPath (report.inputName).getFileName();
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText ("Veltrane  " + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) + "  " + name,
                juce::Rectangle<int> (marginLeft, 14, imageWidth - marginLeft - marginRight, 28), juce::Justification::centredLeft);
    g.setColour (dimTextColour);
    g.setFont (13.0f);
    g.drawText (juce::String (report.settings), juce::Rectangle<int> (marginLeft, 44, imageWidth - marginLeft - marginRight, 18),
                juce::Justification::centredLeft);
    g.setFont (13.0f);
    g.setColour (inputColour);
    g.drawText (statsLine ("In ", report.input), juce::Rectangle<int> (marginLeft, 64, imageWidth - marginLeft - marginRight, 18),
                juce::Justification::centredLeft);
    g.setColour (outputColour);
    g.drawText (statsLine ("Out", report.output), juce::Rectangle<int> (marginLeft, 82, imageWidth - marginLeft - marginRight, 18),
                juce::Justification::centredLeft);

    const float left = (float) marginLeft, width = (float) (imageWidth - marginLeft - marginRight);
    const juce::Rectangle<float> inputArea (left, 136.0f, width, 270.0f);
    const juce::Rectangle<float> outputArea (left, 440.0f, width, 270.0f);
    const juce::Rectangle<float> reductionArea (left, 744.0f, width, 120.0f);

    // The input as the processor saw it, after the input gain, so that the
    // threshold lines mark where it was limited.
    const auto inputGain = (float) std::pow (10.0, report.inputGainDb / 20.0);
    // Both waveforms on one scale, wide enough for overs above full scale.
    float loudest = 1.0f;
    for (const auto& c : summary.columns)
        loudest = std::max ({ loudest, -c.inMin * inputGain, c.inMax * inputGain, -c.outMin, c.outMax });
    const float scale = loudest * 1.04f;

    const auto inputTitle = report.inputGainDb == 0.0 ? juce::String ("Input")
                                                      : "Input after the input gain (" + formatDb (report.inputGainDb, 2) + " dB)";
    drawWaveform (g, inputArea, summary, false, inputGain, scale, inputColour, inputTitle, report.thresholdDb, "threshold");
    drawWaveform (g, outputArea, summary, true, 1.0f, scale, outputColour, "Output", report.ceilingDb, juce::String (report.ceilingLabel));
    drawReduction (g, reductionArea, summary, report.maxGainReductionDb);
    // The target line is drawn over the output panel only for target renders.
    if (report.target.active)
        drawTargetLine (g, outputArea, scale, report.target.lufs);

    // A zero sample rate gives a length of 0, and drawTimeAxis then draws nothing.
    const double seconds = report.sampleRate > 0.0 ? (double) report.lengthInSamples / report.sampleRate : 0.0;
    drawTimeAxis (g, { inputArea, outputArea, reductionArea }, reductionArea.getBottom() + 8.0f, seconds);
    return image;
}

bool writePlot (const WaveformSummary& summary, const RenderReport& report, const juce::File& file, std::string& error)
{
    // The framework's font and glyph caches are shared and unguarded off the
    // message thread: files rendered at once draw their plots one at a time,
    // or the caches' heap is corrupted.
    static std::mutex drawing;
    juce::Image image;
    {
        const std::lock_guard<std::mutex> lock (drawing);
        // Only the drawing is serialised; encoding and writing run outside the lock.
        image = drawPlot (summary, report);
    }
    juce::FileOutputStream stream (file);
    if (stream.failedToOpen())
    {
        // Returns only a message fragment, without the file's name.
        error = "cannot be written (" + stream.getStatus().getErrorMessage().toStdString() + ")";
        return false;
    }
    juce::PNGImageFormat png;
    // Both the encoder's result and the stream's status are checked, because a failed write shows
    // up in the status.
    if (! png.writeImageToStream (image, stream) || ! stream.getStatus().wasOk())
    {
        error = "cannot be written (is the disk full?)";
        return false;
    }
    stream.flush();
    return true;
}
