#pragma once

#include <JuceHeader.h>

#include "analysis/LoudnessAnalysis.h"
#include "lookandfeel/ScaledArtwork.h"

#include <cstdint>
#include <functional>

// The strip the window adds under its view when "Loudness" is on: a
// scrolling history of the last seconds (input and output peaks, the gain
// reduction hanging from the top, the short-term loudness and the target's
// line) and the output's loudness figures, with the target menu and the
// reset button.
//
// It reads nothing itself: the window's timer hands it new columns and
// figures (update) from the processor's analysis, under the window's lock.
// The history is kept in an image one pixel per column, written round like a
// ring: a tick draws only the columns that arrived into it and the paint
// copies it out in two pieces, so only the history and, when its text
// changed, the figures are repainted.
class LoudnessPanel : public juce::Component
{
public:
    static constexpr int panelHeight = 190;

    // font: the window's controlFont, which the panel's texts are set in.
    explicit LoudnessPanel (const juce::Font& font);
    ~LoudnessPanel() override;

    // The menu's choice (an index into panelTargets) and the reset button.
    std::function<void (int)> onTargetChosen;
    std::function<void()> onReset;

    void setTarget (int targetIndex);
    int getTarget() const noexcept { return target; }

    // New columns and figures from the analysis; the ceiling in dB, which
    // the true peak is shown against.
    void update (const LoudnessAnalysis& analysis, double ceilingDb);
    double getCeilingDb() const noexcept { return ceilingShown; }
    // Whether something drawn or changed still waits for its repaint.
    bool hasPendingRepaint() const noexcept { return historyPending || figuresPending || historyScale != wantedHistoryScale; }

    // The history is repainted at every update that brought columns (the
    // window's 30 ms ticks, one or two columns at a time, in the same paint
    // as the needles), the figures at most on every fifth (150 ms: faster
    // than anyone reads numbers, and text costs more to draw than the
    // history's two copies of its image).
    static constexpr int updatesPerHistoryRepaint = 1;
    static constexpr int updatesPerFiguresRepaint = 5;
    // Forgets the history's position (after the analysis was replaced or
    // the panel was closed for a while): the next update redraws it whole.
    void restartHistory();

    void paint (juce::Graphics&) override;

    // Where things are, in the panel's coordinates.
    static juce::Rectangle<int> historyArea() { return { 16, 16, 420, 158 }; }
    static juce::Rectangle<int> figuresArea() { return { 452, 12, 228, 124 }; }
    // The level scale of the history: 0 dB at the top, this at the bottom.
    static constexpr float historyFloorDb = -36.0f;
    static float yForDb (float db) noexcept;

    // The texts the figures show, for tests: label and value of each row.
    struct Row { juce::String label, value; juce::Colour colour; };
    static constexpr int numRows = 7;
    const Row& getRow (int i) const noexcept { return rows[i]; }
    static juce::String formatLufs (double lufs, const char* unit);

private:
    void paintHistory (juce::Graphics&);
    void drawColumn (const LoudnessAnalysis::Column& column, int x, float previousShortTermY);
    void setRows (const LoudnessAnalysis::Figures&, double ceilingDb);
    // True when a text or its colour changed.
    bool refreshRows (const LoudnessAnalysis::Figures&, double ceilingDb);

    juce::Font font;
    ScaledArtwork panelArtwork;
    juce::Image historyImage;
    std::int64_t drawnColumns = -1;   // columns drawn into historyImage, -1: none yet
    // Pixels of historyImage per pixel of the panel: 2 while the window is
    // drawn above 100 %, so the history stays as sharp as the rest. A paint
    // at another scale asks for it; the next update redraws the history.
    int historyScale = 1, wantedHistoryScale = 1;
    int updates = 0;
    bool historyPending = false, figuresPending = false;
    float lastShortTermY = -1.0f;
    int target = 0;

    Row rows[numRows];
    LoudnessAnalysis::Figures figuresShown;
    double ceilingShown = 0.0;

    juce::ComboBox targetMenu;
    juce::TextButton resetButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPanel)
};
