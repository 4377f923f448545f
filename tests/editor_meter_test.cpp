// The needle meters: calibration, level-to-angle mapping, ballistics, and the
// timer that drives them from the processor.

#include "editor_test_support.h"

#include <cmath>

using editortest::Window;

namespace
{
// Angles of the scale marks on the artwork, -20, -15, -10, -9 ... +3 dB.
const float expectedTable[16] = { -0.7761f, -0.6913f, -0.6064f, -0.5586f, -0.5109f, -0.4636f, -0.4049f, -0.3218f,
                                  -0.2386f, -0.1456f, -0.0263f, 0.1077f, 0.2386f, 0.3979f, 0.5769f, 0.7669f };
}

TEST (EditorMeters, AngleTableHitsTheScaleMarks)
{
    const auto table = LimiterEditorComponent::buildNeedleAngleTable();
    ASSERT_EQ (table.size(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR (table[i], expectedTable[i], 0.00006f) << "mark " << i;
}

TEST (EditorMeters, LevelsMapToAngles)
{
    const auto t = LimiterEditorComponent::buildNeedleAngleTable();
    struct Case { float linear; float db; float angle; };
    const Case cases[] = {
        { 1.0f, 0.0f, t[12] },                            // no gain reduction rests on 0 dB
        { 0.5f, -6.0206f, 0.0206f * t[5] + 0.9794f * t[6] },
        { 0.0f, -20.1f, t[0] },                           // silence sits just below the scale
        { -1.0f, -20.1f, t[0] },
        { 2.0f, 6.0206f, t[15] },                         // beyond +3 dB the needle stops at the end
    };
    for (const auto& c : cases)
    {
        const float db = LimiterEditorComponent::levelDb (c.linear);
        EXPECT_NEAR (db, c.db, 0.0001f) << c.linear;
        EXPECT_NEAR (LimiterEditorComponent::angleForLevel (t, db), c.angle, 0.00001f) << c.linear;
    }

    // Whole marks land exactly on their table entry.
    struct Mark { float db; int index; };
    for (const auto& m : { Mark { 0.0f, 12 }, Mark { -3.0f, 9 }, Mark { 3.0f, 15 }, Mark { -10.0f, 2 },
                           Mark { -15.0f, 1 }, Mark { -20.0f, 0 }, Mark { 1.0f, 13 } })
        EXPECT_EQ (LimiterEditorComponent::angleForLevel (t, m.db), t[m.index]) << m.db;

    // Halfway between the 5 dB marks is halfway between their angles.
    EXPECT_NEAR (LimiterEditorComponent::angleForLevel (t, -12.5f), (t[1] + t[2]) / 2.0f, 1.0e-6f);
    EXPECT_NEAR (LimiterEditorComponent::angleForLevel (t, -17.5f), (t[0] + t[1]) / 2.0f, 1.0e-6f);
}

TEST (EditorMeters, NeedleNeverJumpsBackAcrossTheScale)
{
    // Rising levels must never turn the needle back, and the pieces of the
    // mapping must meet without a step.
    const auto t = LimiterEditorComponent::buildNeedleAngleTable();
    float previous = LimiterEditorComponent::angleForLevel (t, -25.0f);
    for (int step = -2500; step <= 600; ++step)
    {
        const float db = (float) step / 100.0f;
        const float angle = LimiterEditorComponent::angleForLevel (t, db);
        ASSERT_GE (angle, previous) << db;
        ASSERT_LE (angle - previous, 0.02f) << db;
        previous = angle;
    }
}

TEST (EditorMeters, NeedleMovesThirtyPercentOfTheWayPerTick)
{
    struct Case { int ticks; float shown; };
    const Case cases[] = { { 1, -14.07f }, { 2, -9.85f }, { 5, -3.38f }, { 10, -0.57f } };
    for (const auto& c : cases)
    {
        float shown = -20.1f;
        for (int i = 0; i < c.ticks; ++i)
            shown = LimiterEditorComponent::smoothLevel (shown, 0.0f, 30);
        EXPECT_NEAR (shown, c.shown, 0.005f) << c.ticks << " ticks";
    }
}

TEST (EditorMeters, WindowOpensWithNeedlesAtCurrentLevels)
{
    Window w;
    const auto& t = w.editor->getNeedleAngleTable();
    EXPECT_EQ (w.editor->getNeedleAngle (0), t[12]);   // no reduction yet
    EXPECT_EQ (w.editor->getNeedleAngle (1), t[0]);    // no output yet
    EXPECT_TRUE (w.editor->isTimerRunning());
    EXPECT_EQ (w.editor->getTimerInterval(), 30);
}

TEST (EditorMeters, TicksFollowTheOutputAndRefreshTextsEveryTenth)
{
    Window w;
    auto& p = *w.filter;
    auto& leftText = w.find<juce::Label> ("RMSLeft");
    auto& rightText = w.find<juce::Label> ("RMSRight");
    const auto openingText = leftText.getText();
    EXPECT_EQ (openingText, p.getParameterText (LimiterFilter::rmsLeftIndex));

    // A loud burst: the limiter reduces gain and the output peak rises.
    p.setParameter (LimiterFilter::thresholdIndex, 0.5f);
    p.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.9f * std::sin (0.05f * (float) (block * 512 + i)));
        p.processBlock (buffer, midi);
    }
    const float grTarget = LimiterEditorComponent::levelDb (p.getParameter (LimiterFilter::grIndex));
    const float peakTarget = LimiterEditorComponent::levelDb (p.getParameter (LimiterFilter::peakIndex));
    ASSERT_LT (grTarget, -1.0f);
    ASSERT_GT (peakTarget, -20.0f);

    for (int tick = 1; tick <= 9; ++tick)
        w.editor->timerCallback();
    EXPECT_EQ (leftText.getText(), openingText) << "texts must wait for the tenth tick";
    const float afterNine = w.editor->getDisplayDb (1);
    EXPECT_NEAR (afterNine, peakTarget + (-20.1f - peakTarget) * std::pow (0.7f, 9.0f), 0.01f);
    EXPECT_NEAR (w.editor->getDisplayDb (0), grTarget * (1.0f - std::pow (0.7f, 9.0f)), 0.01f);
    EXPECT_EQ (w.editor->getNeedleAngle (1),
               LimiterEditorComponent::angleForLevel (w.editor->getNeedleAngleTable(), afterNine));

    w.editor->timerCallback();
    EXPECT_NE (leftText.getText(), openingText);
    EXPECT_EQ (leftText.getText(), p.getParameterText (LimiterFilter::rmsLeftIndex));
    EXPECT_EQ (rightText.getText(), p.getParameterText (LimiterFilter::rmsRightIndex));

    // The next refresh is ten ticks later again.
    p.processBlock (buffer, midi);
    const auto tenthText = leftText.getText();
    for (int tick = 1; tick <= 9; ++tick)
        w.editor->timerCallback();
    EXPECT_EQ (leftText.getText(), tenthText);
    w.editor->timerCallback();
    EXPECT_EQ (leftText.getText(), p.getParameterText (LimiterFilter::rmsLeftIndex));
}

// Under software OpenGL every repaint of the window costs a share of a core:
// a tick that moves no needle and changes no text must ask for none, and at
// full size a moving needle only for where it was and where it goes (a
// shrunk window is repainted whole). Painting just the areas asked for, tick
// after tick, must leave exactly the picture a full paint gives.
TEST (EditorMeters, TicksRepaintOnlyWhatChanged)
{
    struct Invalidations : juce::CachedComponentImage
    {
        std::vector<juce::Rectangle<int>> areas;
        bool all = false;
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { all = true; return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
        void releaseResources() override {}
    };
    const auto differingPixels = [] (const juce::Image& a, const juce::Image& b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return count;
    };

    struct Case { const char* what; bool advanced; int width, height; };
    for (const auto& c : { Case { "compact", false, 690, 250 }, Case { "advanced, half size", true, 345, 218 } })
    {
        SCOPED_TRACE (c.what);
        Window w ({ { LimiterFilter::advancedIndex, c.advanced ? 1.0f : 0.0f } });
        w.editor->setSize (c.width, c.height);
        w.editor->setVisible (true);
        auto* seen = new Invalidations();
        w.editor->setCachedComponentImage (seen);   // the window owns it

        for (int tick = 0; tick < 200; ++tick)   // the needles come to rest
            w.editor->timerCallback();
        seen->areas.clear();
        seen->all = false;
        for (int tick = 0; tick < 30; ++tick)
            w.editor->timerCallback();
        EXPECT_TRUE (seen->areas.empty());
        EXPECT_FALSE (seen->all);

        // Levels that swing both needles across the scale and back.
        auto canvas = w.editor->createComponentSnapshot (w.editor->getLocalBounds(), true, 1.0f);
        const auto scale = (float) c.width / 690.0f;
        const auto needleSquares = juce::Rectangle<float> (5.0f, 5.0f, 395.0f, 200.0f).transformedBy (juce::AffineTransform::scale (scale)).expanded (2.0f);
        for (int tick = 0; tick < 60; ++tick)
        {
            w.filter->setParameter (LimiterFilter::grIndex, tick < 30 ? 0.3f : 1.0f);
            w.filter->setParameter (LimiterFilter::peakIndex, tick < 20 ? 1.3f : 0.05f);
            seen->areas.clear();
            seen->all = false;
            w.editor->timerCallback();
            EXPECT_TRUE (scale != 1.0f || ! seen->all);
            if (seen->all)
                seen->areas.push_back (w.editor->getLocalBounds());
            for (const auto& area : seen->areas)
            {
                if (scale == 1.0f)
                {
                    EXPECT_TRUE (needleSquares.contains (area.toFloat())) << area.toString();
                }
                juce::Graphics g (canvas);
                g.reduceClipRegion (area);
                w.editor->paintEntireComponent (g, false);
            }
        }
        const auto full = w.editor->createComponentSnapshot (w.editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (differingPixels (canvas, full), 0);
    }
}

// At full size a needle is drawn from only the strip of its image that it
// and its shadow can reach: the same pixels as from the whole square, at
// every angle the scale allows and beyond.
TEST (EditorMeters, ANeedleFromItsStripIsTheNeedleFromItsSquare)
{
    Window w;
    int differing = 0;
    for (int meter = 0; meter < 2; ++meter)
        for (float angle = -0.9f; angle <= 0.9f; angle += 0.0137f)
        {
            juce::Image square (juce::Image::ARGB, 420, 230, true), strip (juce::Image::ARGB, 420, 230, true);
            {
                juce::Graphics g (square);
                w.editor->drawNeedle (g, meter, angle, false);
            }
            {
                juce::Graphics g (strip);
                w.editor->drawNeedle (g, meter, angle, true);
            }
            for (int y = 0; y < square.getHeight(); ++y)
                for (int x = 0; x < square.getWidth(); ++x)
                    differing += square.getPixelAt (x, y) != strip.getPixelAt (x, y) ? 1 : 0;
        }
    EXPECT_EQ (differing, 0);
}
