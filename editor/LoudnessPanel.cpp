/*
 * Draws the loudness strip and keeps its figures current. The constructor builds the target menu
 * and reset button and fills the rows once. `update` writes newly arrived analysis columns into
 * `historyImage`, using `k % width` as a ring slot, and rebuilds the row texts; it only marks
 * areas for repaint, spaced by the update counter. `paint` lays out the artwork, the history
 * unrolled oldest-first, the dB scale, the target line and the seven figure rows. `setTarget` and
 * `paint` feed back into `update`: one changes what the rows compare against, the other picks the
 * image scale.
 */
#include "editor/LoudnessPanel.h"

#include "processor/PanelSettings.h"

#include <VeltraneBinaryData.h>

#include <algorithm>
#include <cmath>

namespace
{
// The level display's black, and the colours of the traces: the input in a
// cool slate, the output in the meter faces' cream (brighter along its top),
// the gain reduction in the meters' red, the loudness in white and the
// target in the controls' orange.
const juce::Colour screenColour (0xff0b0c0e);
const juce::Colour inputColour (0xff3d4b59);
const juce::Colour outputColour (0xff9d9682);
const juce::Colour outputEdgeColour (0xffeee5cb);
const juce::Colour reductionColour (0xffd8402c);
const juce::Colour loudnessColour (0xfff4f4f4);
const juce::Colour targetColour (0xffffa500);
// Used for a true peak above what is allowed, and for a ceiling above the target's maximum.
const juce::Colour overColour (0xffff5040);
const juce::Colour labelColour (0xff9a9a9a);
const juce::Colour valueColour (juce::Colours::white);
// Values whose figure the analysis marks stale are greyed in this colour.
const juce::Colour staleColour (0xff5c5c5c);

// Seven rows from 6 px below the figures' top end at 6 + 7 * 16 = 118, inside its 124 px.
constexpr int rowHeight = 16;
// Share of red mixed over the traces in the reduction band; the band's last row is fully red.
constexpr float reductionAlpha = 0.72f;

juce::String minusSigned (double v, int decimals)
{
    // A real minus sign reads better than a hyphen in a column of figures.
    const auto text = juce::String (std::abs (v), decimals);
    // The sign goes only on text that does not round to zero: -0.04 at one decimal reads "0.0",
    // not a negative zero.
    if (v < 0.0 && text.getDoubleValue() != 0.0)
        return juce::String::fromUTF8 ("\xe2\x88\x92") + text;
    return text;
}
} // namespace

LoudnessPanel::LoudnessPanel (const juce::Font& controlFont)
    : juce::Component ("LoudnessPanel"),
      font (controlFont),
      panelArtwork (VeltraneBinaryData::loudness_panel_png, VeltraneBinaryData::loudness_panel_pngSize,
                    VeltraneBinaryData::loudness_panel_2x_png, VeltraneBinaryData::loudness_panel_2x_pngSize)
{
    setOpaque (true);
    // Starts at one image pixel per panel pixel, cleared to the screen colour, so a paint before
    // any update shows black.
    historyImage = juce::Image (juce::Image::RGB, historyArea().getWidth(), historyArea().getHeight(), false);
    historyImage.clear (historyImage.getBounds(), screenColour);

    addAndMakeVisible (targetMenu);
    targetMenu.setName ("TargetMenu");
    targetMenu.setBounds (452, 144, 140, 34);
    targetMenu.setColour (juce::ComboBox::outlineColourId, juce::Colours::orange);
    targetMenu.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    targetMenu.setJustificationType (juce::Justification::centred);
    // Item IDs are index + 1 because JUCE reserves ID 0 for no selection.
    for (int i = 0; i < numPanelTargets; ++i)
        targetMenu.addItem (panelTargets[i].label, i + 1);
    // Without notification, so building the menu does not call onTargetChosen.
    targetMenu.setSelectedId (1, juce::dontSendNotification);
    targetMenu.onChange = [this]
    {
        // Passes on the target as setTarget clamped it, not the raw menu ID.
        setTarget (targetMenu.getSelectedId() - 1);
        if (onTargetChosen)
            onTargetChosen (target);
    };

    addAndMakeVisible (resetButton);
    resetButton.setName ("ResetButton");
    resetButton.setButtonText ("Reset");
    resetButton.setBounds (600, 144, 80, 34);
    resetButton.setColour (juce::TextButton::buttonColourId, juce::Colours::orange);
    resetButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    resetButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange);
    resetButton.onClick = [this]
    {
        if (onReset)
            onReset();
    };

    // Gives every row a text before the first update, from default-constructed figures and a 0 dB
    // ceiling.
    setRows ({}, 0.0);
}

LoudnessPanel::~LoudnessPanel() = default;

void LoudnessPanel::setTarget (int targetIndex)
{
    // Any index outside panelTargets falls back to the first target, e.g. -1 becomes 0.
    const int t = targetIndex >= 0 && targetIndex < numPanelTargets ? targetIndex : 0;
    // Moved silently so a call from outside does not come back through onTargetChosen.
    if (targetMenu.getSelectedId() != t + 1)
        targetMenu.setSelectedId (t + 1, juce::dontSendNotification);
    if (t != target)
    {
        target = t;
        repaint (historyArea());
        // The ceiling comparison and "To target" depend on the target, so the rows are rebuilt
        // from the last figures shown.
        if (refreshRows (figuresShown, ceilingShown))
            repaint (figuresArea());
    }
}

float LoudnessPanel::yForDb (float db) noexcept
{
    const float height = (float) historyArea().getHeight();
    // NaN and anything at or below -36 dB land on the bottom row.
    if (! (db > historyFloorDb))
        return height;
    // Linear from 0 dB at the top: -6 dB gives 6 / 36 * 158 ≈ 26.3; positive levels clamp to 0.
    return juce::jlimit (0.0f, height, db / historyFloorDb * height);
}

juce::String LoudnessPanel::formatLufs (double lufs, const char* unit)
{
    // Below -99.95 the figure would round to -100.0 or lower, so it is shown with the
    // minus-infinity sign instead.
    if (! std::isfinite (lufs) || lufs < -99.95)
        return juce::String::fromUTF8 ("\xe2\x88\x92\xe2\x88\x9e ") + unit;
    return minusSigned (lufs, 1) + " " + unit;
}

void LoudnessPanel::restartHistory()
{
    drawnColumns = -1;
}

void LoudnessPanel::update (const LoudnessAnalysis& analysis, double ceilingDb)
{
    if (historyScale != wantedHistoryScale)
    {
        // A new scale needs an image of k times the panel's size, which starts blank and must be
        // redrawn whole.
        historyScale = wantedHistoryScale;
        historyImage = juce::Image (juce::Image::RGB, historyArea().getWidth() * historyScale,
                                    historyArea().getHeight() * historyScale, false);
        drawnColumns = -1;
    }
    const int width = historyArea().getWidth();
    const auto count = analysis.getColumnCount();
    // A count below what was drawn means the analysis started over.
    if (drawnColumns < 0 || count < drawnColumns)
    {
        historyImage.clear (historyImage.getBounds(), screenColour);
        // Clears and resumes at most one width back: with 1000 columns and a width of 420, drawing
        // starts at 580.
        drawnColumns = std::max<std::int64_t> (0, count - width);
        lastShortTermY = -1.0f;
    }

    // Never more than the image holds, nor more than the analysis kept.
    const auto first = std::max ({ drawnColumns, count - (std::int64_t) width,
                                   count - (std::int64_t) LoudnessAnalysis::historyColumns });
    if (first < count)
    {
        for (auto k = first; k < count; ++k)
            drawColumn (analysis.getColumn (k), (int) (k % width), lastShortTermY);
        drawnColumns = count;
        historyPending = true;
    }
    // refreshRows runs first, so it is never skipped; a change stays pending until a figures
    // repaint takes it.
    figuresPending = refreshRows (analysis.getFigures(), ceilingDb) || figuresPending;

    ++updates;
    if (historyPending && updates % updatesPerHistoryRepaint == 0)
    {
        historyPending = false;
        repaint (historyArea());
    }
    if (figuresPending && updates % updatesPerFiguresRepaint == 0)
    {
        figuresPending = false;
        repaint (figuresArea());
    }
}

bool LoudnessPanel::refreshRows (const LoudnessAnalysis::Figures& figures, double ceilingDb)
{
    figuresShown = figures;
    ceilingShown = ceilingDb;
    // A copy of the rows, to tell whether anything visible changed.
    const Row before[numRows] = { rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6] };
    setRows (figures, ceilingDb);
    for (int i = 0; i < numRows; ++i)
        if (rows[i].value != before[i].value || rows[i].colour != before[i].colour)
            return true;
    return false;
}

void LoudnessPanel::drawColumn (const LoudnessAnalysis::Column& column, int x, float previousShortTermY)
{
    // In the image's pixels: historyScale of them to one of the panel's.
    const int k = historyScale;
    const auto kf = (float) k;
    const int height = historyImage.getHeight();
    // Panel rows scaled by k into image rows.
    const auto yInput = (int) std::lround (yForDb (column.inputPeakDb) * kf);
    const auto yOutput = (int) std::lround (yForDb (column.outputPeakDb) * kf);
    // The reduction hangs from the top on the same scale: 6 dB of it
    // reaches the -6 dB line.
    const auto yReduction = column.gainDb < -0.05f ? (int) std::lround (yForDb (column.gainDb) * kf) : -1;
    const float shortTermY = column.shortTermLufs > historyFloorDb ? yForDb (column.shortTermLufs) : -1.0f;
    int loudnessTop = -1, loudnessBottom = -2;
    if (shortTermY >= 0.0f)
    {
        // The mark spans from the previous column's level to this one, so steep moves stay joined,
        // and is widened by half a panel pixel on each side. With k = 2, from 10 to 12: rows 19 to
        // 24.
        const float from = previousShortTermY >= 0.0f ? previousShortTermY : shortTermY;
        loudnessTop = (int) std::floor (std::min (from, shortTermY) * kf - 0.5f * kf);
        loudnessBottom = (int) std::ceil (std::max (from, shortTermY) * kf + 0.5f * kf) - 1;
    }
    lastShortTermY = shortTermY;

    // Only this column's k-wide strip of the image is written.
    juce::Image::BitmapData pixels (historyImage, x * k, 0, k, height, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        auto c = screenColour;
        // Layers in order: input below its peak, output over it with a bright top row, red tint
        // from the top, loudness mark last.
        if (y >= yInput)
            c = inputColour;
        if (y >= yOutput)
            c = y == yOutput ? outputEdgeColour : outputColour;
        if (y <= yReduction)
            c = c.interpolatedWith (reductionColour, y == yReduction ? 1.0f : reductionAlpha);
        if (y >= loudnessTop && y <= loudnessBottom)
            c = loudnessColour;
        for (int i = 0; i < k; ++i)
            pixels.setPixelColour (i, y, c);
    }
}

void LoudnessPanel::setRows (const LoudnessAnalysis::Figures& f, double ceilingDb)
{
    const auto value = [] (bool stale) { return stale ? staleColour : valueColour; };
    rows[0] = { "Momentary", formatLufs (f.momentaryLufs, "LUFS"), value (f.momentaryStale) };
    rows[1] = { "Short-term", formatLufs (f.shortTermLufs, "LUFS"), value (f.shortTermStale) };
    rows[2] = { "Integrated", formatLufs (f.integratedLufs, "LUFS"), value (f.integratedStale) };
    // Range shares the integrated figure's stale flag.
    rows[3] = { "Range", minusSigned (f.rangeLu, 1) + " LU", value (f.integratedStale) };

    // Over when the figure as shown is above the ceiling as shown, or above
    // the target's own true-peak maximum where that is lower: a -0.1 dBTP
    // master is an over for a -1 dBTP delivery, whatever the limiter holds.
    const double targetCeiling = panelTargets[target].ceilingDbtp;
    // Compared at the 0.1 dB shown: a -0.96 dB ceiling against a -1.0 dBTP target rounds to -10
    // against -10, so it is not above.
    const bool ceilingAboveTarget = std::round (ceilingDb * 10.0) > std::round (targetCeiling * 10.0);
    const double allowed = ceilingAboveTarget ? targetCeiling : ceilingDb;
    const bool measured = std::isfinite (f.truePeakDbtp);
    // With no true peak measured yet, the row is never an over.
    const bool over = measured && std::round (f.truePeakDbtp * 10.0) > std::round (allowed * 10.0);
    rows[4] = { "True peak", formatLufs (f.truePeakDbtp, "dBTP"), over ? overColour : value (f.integratedStale) };
    // A ceiling the target does not allow shows as an over too, with the
    // target's maximum beside it.
    rows[5] = ceilingAboveTarget
                  ? Row { "Ceiling", minusSigned (ceilingDb, 1) + " dB > " + minusSigned (targetCeiling, 1), overColour }
                  : Row { "Ceiling", minusSigned (ceilingDb, 1) + " dB", labelColour };

    const double goal = panelTargets[target].lufs;
    // A target without a loudness goal, or no integrated figure yet, shows a placeholder in the
    // label colour.
    if (std::isnan (goal) || ! std::isfinite (f.integratedLufs))
        rows[6] = { "To target", juce::String::fromUTF8 ("\xe2\x80\x93"), labelColour };
    else
    {
        const double difference = f.integratedLufs - goal;
        const auto text = minusSigned (difference, 1);
        // A plus only when the rounded difference is above zero: -13.0 LUFS against -14 gives
        // "+1.0 LU".
        rows[6] = { "To target", (difference > 0.0 && text.getDoubleValue() != 0.0 ? "+" : "") + text + " LU",
                    value (f.integratedStale) };
    }
}

void LoudnessPanel::paint (juce::Graphics& g)
{
    // The paint only records the scale it wants; the next update rebuilds the image.
    wantedHistoryScale = ScaledArtwork::wants2x (g.getInternalContext().getPhysicalPixelScaleFactor()) ? 2 : 1;

    // Falls back to a flat fill when the artwork did not load.
    if (panelArtwork.get1x().isValid())
        panelArtwork.drawAt (g, 0, 0);
    else
        g.fillAll (juce::Colour (0xff1c1d20));

    // The history, oldest column at the left, newest at the right edge.
    const auto area = historyArea();
    // A repaint of the figures alone skips the history, and one of the history skips the rows.
    if (g.clipRegionIntersects (area))
        paintHistory (g);

    // The figures.
    const auto figures = figuresArea();
    if (! g.clipRegionIntersects (figures))
        return;
    g.setFont (font);
    for (int i = 0; i < numRows; ++i)
    {
        const auto row = juce::Rectangle<int> (figures.getX() + 10, figures.getY() + 6 + i * rowHeight,
                                               figures.getWidth() - 20, rowHeight);
        g.setColour (labelColour);
        g.drawText (rows[i].label, row, juce::Justification::centredLeft, false);
        g.setColour (rows[i].colour);
        g.drawText (rows[i].value, row, juce::Justification::centredRight, false);
    }
}

void LoudnessPanel::paintHistory (juce::Graphics& g)
{
    const auto area = historyArea();
    const int width = area.getWidth();
    const int k = historyImage.getWidth() / juce::jmax (1, width);
    // With 425 columns drawn and a width of 420, slot 4 is newest: slots 5 to 419 go at the left,
    // 0 to 4 at the right. With none drawn, the whole image is copied in one piece.
    const int newest = drawnColumns > 0 ? (int) ((drawnColumns - 1) % width) : width - 1;
    const int older = width - 1 - newest;   // image columns newest+1 .. width-1
    if (older > 0)
        g.drawImage (historyImage, area.getX(), area.getY(), older, area.getHeight(),
                     (newest + 1) * k, 0, older * k, area.getHeight() * k);
    g.drawImage (historyImage, area.getX() + older, area.getY(), newest + 1, area.getHeight(),
                 0, 0, (newest + 1) * k, area.getHeight() * k);

    // The scale: faint lines every 6 dB, numbered at the right.
    g.setFont (font.withHeight (10.0f));
    // Lines at -6 to -30 dB; the -36 dB floor is the area's edge.
    for (int db = -6; db > (int) historyFloorDb; db -= 6)
    {
        const float y = (float) area.getY() + yForDb ((float) db);
        g.setColour (juce::Colours::white.withAlpha (0.09f));
        // Stops 22 px short of the right edge, where the numbers sit.
        g.fillRect ((float) area.getX(), y, (float) area.getWidth() - 22.0f, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.38f));
        g.drawText (juce::String (db), area.getRight() - 21, (int) y - 6, 19, 12, juce::Justification::centredRight, false);
    }

    // The target, dashed across the history with its loudness at the left.
    const double goal = panelTargets[target].lufs;
    if (! std::isnan (goal))
    {
        const float y = (float) area.getY() + yForDb ((float) goal);
        g.setColour (targetColour);
        for (float x = (float) area.getX(); x < (float) area.getRight() - 22.0f; x += 8.0f)
            g.fillRect (x, y - 0.5f, 5.0f, 1.5f);
        // The label shows the goal truncated to whole LUFS.
        g.drawText (juce::String ((int) goal) + " LUFS", area.getX() + 2, (int) y - 13, 60, 12,
                    juce::Justification::centredLeft, false);
    }
}
