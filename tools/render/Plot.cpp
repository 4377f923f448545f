#include "Plot.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int imageWidth = 1600;
constexpr int imageHeight = 900;
constexpr int marginLeft = 110, marginRight = 90;

const juce::Colour background (0xff15171c);
const juce::Colour panelColour (0xff1d2026);
const juce::Colour gridColour (0xff2c313a);
const juce::Colour textColour (0xffc9cdd5);
const juce::Colour dimTextColour (0xff8a909b);
const juce::Colour inputColour (0xff5b8fd6);
const juce::Colour outputColour (0xffffa500);
const juce::Colour reductionColour (0xffe8544e);

juce::String formatDb (double db, int decimals = 1)
{
    if (! std::isfinite (db))
        return "-inf";
    return (db > 0.0 ? "+" : "") + juce::String (db, decimals);
}

juce::String formatTime (double seconds, double step)
{
    if (step < 1.0)
        return juce::String (seconds, step < 0.1 ? 2 : 1) + " s";
    if (seconds < 60.0 || step < 1.0)
        return juce::String ((int) std::lround (seconds)) + " s";
    const int s = (int) std::lround (seconds);
    return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
}

double niceTimeStep (double seconds)
{
    static const double steps[] { 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 1800, 3600 };
    for (double s : steps)
        if (seconds / s <= 12.0)
            return s;
    return 7200.0;
}

void drawDashedLevel (juce::Graphics& g, juce::Rectangle<float> area, float y, juce::Colour colour, const juce::String& label)
{
    const float dashes[] { 6.0f, 5.0f };
    g.setColour (colour);
    g.drawDashedLine (juce::Line<float> (area.getX(), y, area.getRight(), y), dashes, 2, 1.0f);
    if (label.isNotEmpty())
    {
        g.setFont (13.0f);
        g.drawText (label, juce::Rectangle<float> (area.getRight() + 6.0f, y - 8.0f, (float) marginRight - 8.0f, 16.0f),
                    juce::Justification::centredLeft);
    }
}

// One waveform panel: per column a bar from the smallest to the largest
// sample, over a linear amplitude scale of -1 to 1.
void drawWaveform (juce::Graphics& g, juce::Rectangle<float> area, const WaveformSummary& summary, bool output,
                   juce::Colour colour, const juce::String& title, double markDb, const juce::String& markName)
{
    g.setColour (panelColour);
    g.fillRect (area);

    const float mid = area.getCentreY();
    const float half = area.getHeight() * 0.5f;
    auto yFor = [mid, half] (float v) { return mid - juce::jlimit (-1.0f, 1.0f, v) * half; };

    g.setColour (gridColour);
    g.drawHorizontalLine ((int) mid, area.getX(), area.getRight());
    g.setFont (12.0f);
    g.setColour (dimTextColour);
    for (float v : { 1.0f, 0.5f, -0.5f, -1.0f })
    {
        const float y = yFor (v);
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) y, area.getX(), area.getRight());
        g.setColour (dimTextColour);
        const auto db = gainToDb (std::abs (v));
        g.drawText (formatDb (db, 0) + " dB", juce::Rectangle<float> (area.getX() - 60.0f, y - 7.0f, 54.0f, 14.0f),
                    juce::Justification::centredRight);
    }

    const int n = (int) summary.columns.size();
    const float columnWidth = area.getWidth() / (float) std::max (n, 1);
    g.setColour (colour);
    for (int i = 0; i < n; ++i)
    {
        const auto& c = summary.columns[(size_t) i];
        const float lo = output ? c.outMin : c.inMin;
        const float hi = output ? c.outMax : c.inMax;
        const float top = yFor (hi), bottom = yFor (lo);
        g.fillRect (area.getX() + (float) i * columnWidth, top, std::max (columnWidth, 1.0f), std::max (bottom - top, 1.0f));
    }

    const float level = (float) std::pow (10.0, markDb / 20.0);
    const auto markColour = juce::Colours::white.withAlpha (0.75f);
    drawDashedLevel (g, area, yFor (level), markColour, markName + " " + formatDb (markDb));
    drawDashedLevel (g, area, yFor (-level), markColour, {});

    g.setColour (textColour);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText (title, area.withTrimmedLeft (10.0f).withTrimmedTop (6.0f).withHeight (20.0f), juce::Justification::topLeft);
}

void drawReduction (juce::Graphics& g, juce::Rectangle<float> area, const WaveformSummary& summary, double maxReductionDb)
{
    g.setColour (panelColour);
    g.fillRect (area);

    double range = 3.0;
    for (double r : { 3.0, 6.0, 12.0, 24.0, 48.0, 96.0 })
    {
        range = r;
        if (maxReductionDb <= r * 0.95)
            break;
    }
    auto yFor = [area, range] (double db) { return area.getY() + (float) (std::min (db, range) / range) * area.getHeight(); };

    g.setFont (12.0f);
    for (int i = 0; i <= 3; ++i)
    {
        const double db = range * i / 3.0;
        const float y = yFor (db);
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) y, area.getX(), area.getRight());
        g.setColour (dimTextColour);
        g.drawText ((i == 0 ? juce::String ("0") : "-" + juce::String (db, db < 10.0 ? 1 : 0)) + " dB",
                    juce::Rectangle<float> (area.getX() - 60.0f, y - 7.0f, 54.0f, 14.0f), juce::Justification::centredRight);
    }

    const int n = (int) summary.columns.size();
    const float columnWidth = area.getWidth() / (float) std::max (n, 1);
    juce::Path curve;
    curve.startNewSubPath (area.getX(), area.getY());
    for (int i = 0; i < n; ++i)
    {
        const double db = std::max (0.0, -gainToDb (summary.columns[(size_t) i].gain));
        const float y = yFor (db);
        curve.lineTo (area.getX() + (float) i * columnWidth, y);
        curve.lineTo (area.getX() + (float) (i + 1) * columnWidth, y);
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
                area.withTrimmedLeft (10.0f).withTrimmedBottom (6.0f), juce::Justification::bottomLeft);
}

void drawTimeAxis (juce::Graphics& g, juce::Rectangle<float> plotArea, float axisY, double seconds)
{
    if (seconds <= 0.0)
        return;
    const double step = niceTimeStep (seconds);
    g.setFont (12.0f);
    for (double t = 0.0; t <= seconds + 1e-9; t += step)
    {
        const float x = plotArea.getX() + (float) (t / seconds) * plotArea.getWidth();
        g.setColour (gridColour.withAlpha (0.6f));
        g.drawVerticalLine ((int) x, plotArea.getY(), plotArea.getBottom());
        g.setColour (dimTextColour);
        g.drawText (formatTime (t, step), juce::Rectangle<float> (x - 40.0f, axisY, 80.0f, 16.0f), juce::Justification::centred);
    }
}

juce::String statsLine (const char* name, const LoudnessStats& s)
{
    return juce::String (name) + "  " + formatDb (s.integratedLufs) + " LUFS   LRA " + juce::String (s.loudnessRangeLu, 1)
         + " LU   peak " + formatDb (s.maxSamplePeakDbfs()) + " dBFS   true peak " + formatDb (s.maxTruePeakDbtp()) + " dBTP";
}
}

juce::Image drawPlot (const WaveformSummary& summary, const RenderReport& report)
{
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.fillAll (background);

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
    const juce::Rectangle<float> inputArea (left, 112.0f, width, 300.0f);
    const juce::Rectangle<float> outputArea (left, 422.0f, width, 300.0f);
    const juce::Rectangle<float> reductionArea (left, 732.0f, width, 126.0f);

    drawWaveform (g, inputArea, summary, false, inputColour, "Input", report.thresholdDb, "threshold");
    drawWaveform (g, outputArea, summary, true, outputColour, "Output", report.ceilingDb, "ceiling");
    drawReduction (g, reductionArea, summary, report.maxGainReductionDb);

    const double seconds = report.sampleRate > 0.0 ? (double) report.lengthInSamples / report.sampleRate : 0.0;
    drawTimeAxis (g, inputArea.getUnion (reductionArea), reductionArea.getBottom() + 8.0f, seconds);
    return image;
}

bool writePlot (const WaveformSummary& summary, const RenderReport& report, const juce::File& file, std::string& error)
{
    const auto image = drawPlot (summary, report);
    juce::FileOutputStream stream (file);
    if (stream.failedToOpen())
    {
        error = "cannot be written (" + stream.getStatus().getErrorMessage().toStdString() + ")";
        return false;
    }
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, stream) || ! stream.getStatus().wasOk())
    {
        error = "cannot be written (is the disk full?)";
        return false;
    }
    stream.flush();
    return true;
}
