// The window's loudness panel: how it opens and is remembered, what a tick
// repaints, and what it looks like (PNGs under the build folder's
// editor-snapshots/, closed, open at rest and open while limiting).
#include "editor_test_support.h"

#include <cmath>

using editortest::Window;

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
void toggle (juce::Button& button, bool on) { button.setToggleState (on, juce::sendNotificationSync); }

juce::Image snapshot (LimiterEditorComponent& editor, const char* fileName = nullptr)
{
    auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    if (fileName != nullptr)
    {
        auto folder = juce::File (VELTRANE_BUILD_DIR).getChildFile ("editor-snapshots");
        folder.createDirectory();
        auto file = folder.getChildFile (fileName);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    return image;
}

int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> except = {})
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! except.contains (x, y))
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

// A second of a loud, uneven programme: a tone whose level swells, with a
// drum-like burst every half second, pushed well into the limiter.
void play (LimiterFilter& p, double seconds, float level, int& position, LimiterEditorComponent* tickEvery = nullptr)
{
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    const int blocks = (int) (seconds * 100.0);
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < 480; ++i, ++position)
        {
            const double t = position / 48000.0;
            const double swell = 0.6 + 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.3 * t);
            const double burst = std::exp (-30.0 * std::fmod (t, 0.5)) * std::sin (2.0 * juce::MathConstants<double>::pi * 70.0 * t);
            const double s = level * (0.5 * swell * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) + 0.6 * burst);
            buffer.setSample (0, i, (float) s);
            buffer.setSample (1, i, (float) (0.9 * s));
        }
        p.processBlock (buffer, midi);
        if (tickEvery != nullptr && b % 3 == 2)
            tickEvery->timerCallback();
    }
}
} // namespace

TEST (EditorLoudnessPanel, ClosedItLeavesTheWindowAsItWasButForItsButton)
{
    for (float advanced : { 0.0f, 1.0f })
    {
        Window w ({ { LimiterFilter::advancedIndex, advanced } });
        const int height = advanced == 1.0f ? 435 : 250;
        EXPECT_EQ (w.editor->getHeight(), height);
        EXPECT_EQ (w.editor->getContent().getHeight(), height);
        EXPECT_FALSE (w.editor->getLoudnessPanel().isVisible());
        EXPECT_FALSE (w.filter->getAnalysisFeed().isAttached());

        auto& button = w.find<juce::TextButton> ("LoudnessButton");
        EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (360, 203, 80, 40));
        EXPECT_FALSE (button.getToggleState());
        const auto withButton = snapshot (*w.editor, advanced == 1.0f ? "loudness-closed-advanced.png" : "loudness-closed.png");
        button.setVisible (false);
        const auto without = snapshot (*w.editor);
        // The button draws on bare panel, inside its own bounds and nowhere else.
        EXPECT_EQ (differingPixels (withButton, without, button.getBounds()), 0);
        EXPECT_GT (differingPixels (withButton, without), 100);
    }
}

TEST (EditorLoudnessPanel, ItsButtonAddsTheStripUnderEitherViewAndTheStateKeepsIt)
{
    Window w;
    auto& button = w.find<juce::TextButton> ("LoudnessButton");
    toggle (button, true);
    EXPECT_EQ (w.editor->getHeight(), 250 + LoudnessPanel::panelHeight);
    EXPECT_EQ (w.editor->getLoudnessPanel().getBounds(), juce::Rectangle<int> (0, 250, 690, LoudnessPanel::panelHeight));
    EXPECT_TRUE (w.editor->getLoudnessPanel().isVisible());
    EXPECT_TRUE (w.filter->getAnalysisFeed().isAttached());
    EXPECT_TRUE (w.filter->getPanelSettings().isOpen());

    toggle (w.find<juce::TextButton> ("AdvancedButton"), true);
    EXPECT_EQ (w.editor->getHeight(), 435 + LoudnessPanel::panelHeight);
    EXPECT_EQ (w.editor->getLoudnessPanel().getY(), 435);

    // Shrunk, the whole of it scales with the content.
    w.editor->setSize (345, 313);
    EXPECT_FLOAT_EQ (w.editor->getContent().getTransform().mat00, 0.5f);
    w.editor->setSize (690, 435 + LoudnessPanel::panelHeight);

    for (auto* child : w.editor->getLoudnessPanel().getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*> (child))
            box->setSelectedId (3, juce::sendNotificationSync);   // -16 podcast
    EXPECT_EQ (w.filter->getPanelSettings().getTarget(), 2);

    // Saved with the project, not as a parameter; a window opened on the
    // restored processor opens with the panel and its target.
    EXPECT_EQ (w.filter->getNumParameters(), LimiterFilter::numHostParameters);
    juce::MemoryBlock state;
    w.filter->getStateInformation (state);
    {
        LimiterFilter restored;
        restored.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (restored.getPanelSettings().isOpen());
        EXPECT_EQ (restored.getPanelSettings().getTarget(), 2);
        std::unique_ptr<juce::AudioProcessorEditor> editor (restored.createEditor());
        auto& window = dynamic_cast<LimiterEditorComponent&> (*editor);
        EXPECT_TRUE (window.isPanelShown());
        EXPECT_EQ (window.getLoudnessPanel().getTarget(), 2);
        EXPECT_EQ (window.getHeight(), 435 + LoudnessPanel::panelHeight);
        editor.reset();
        EXPECT_FALSE (restored.getAnalysisFeed().isAttached());
    }

    // States from before the panel, or with nonsense in it, load closed and
    // without a target.
    for (const char* text : { "<MYPLUGINSETTINGS pluginVersion=\"1\"><CURRENTVALUES Threshold=\"0.2\"/></MYPLUGINSETTINGS>",
                              "<MYPLUGINSETTINGS><LOUDNESSPANEL open=\"yes\" target=\"louder\"/></MYPLUGINSETTINGS>" })
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), block);
        LimiterFilter p;
        p.getPanelSettings().setOpen (true);
        p.getPanelSettings().setTarget (3);
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FALSE (p.getPanelSettings().isOpen()) << text;
        EXPECT_EQ (p.getPanelSettings().getTarget(), 0) << text;
    }

    // A state loaded while the window is open closes the panel on the next tick.
    juce::MemoryBlock closed;
    {
        LimiterFilter fresh;
        fresh.getStateInformation (closed);
    }
    w.filter->setStateInformation (closed.getData(), (int) closed.getSize());
    w.editor->timerCallback();
    EXPECT_FALSE (w.editor->isPanelShown());
    EXPECT_FALSE (button.getToggleState());
    EXPECT_FALSE (w.filter->getAnalysisFeed().isAttached());

    toggle (button, true);
    toggle (button, false);
    EXPECT_EQ (w.editor->getHeight(), 250);   // the loaded state's compact view
    EXPECT_FALSE (w.filter->getAnalysisFeed().isAttached());
}

// Under software OpenGL each frame copies the whole window, so the open
// panel's window draws through the software renderer instead (unbuffered),
// and closing the panel gives the window its OpenGL context back, also when
// the window opened with the panel saved open.
TEST (EditorLoudnessPanel, OpenItDrawsWithoutOpenGLAndClosedItIsAsBefore)
{
    const auto drawsThroughOpenGL = [] (LimiterEditorComponent& e)
    { return e.getOpenGLContext().getTargetComponent() == &e; };

    for (bool savedOpen : { false, true })
    {
        SCOPED_TRACE (savedOpen ? "saved open" : "opened by its button");
        LimiterFilter p;
        p.getPanelSettings().setOpen (savedOpen);
        std::unique_ptr<juce::AudioProcessorEditor> made (p.createEditor());
        auto& e = dynamic_cast<LimiterEditorComponent&> (*made);
        auto& button = editortest::control<juce::TextButton> (e, "LoudnessButton");
        if (! savedOpen)
        {
            EXPECT_TRUE (drawsThroughOpenGL (e));
            toggle (button, true);
        }
        EXPECT_TRUE (e.isPanelShown());
        EXPECT_EQ (e.getOpenGLContext().getTargetComponent(), nullptr);
        EXPECT_EQ (e.getCachedComponentImage(), nullptr);

        toggle (button, false);
        EXPECT_TRUE (drawsThroughOpenGL (e));
        toggle (button, true);
        EXPECT_EQ (e.getOpenGLContext().getTargetComponent(), nullptr);
        toggle (button, false);
        EXPECT_TRUE (drawsThroughOpenGL (e));
    }
}

// A tick while audio plays repaints the history and, when a figure's text
// changed, the figures, and nothing else of the panel; painting only those
// areas tick after tick leaves the picture a full paint gives.
TEST (EditorLoudnessPanel, TicksRepaintOnlyTheHistoryAndTheFiguresAndScrollItRight)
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

    Window w ({ { LimiterFilter::thresholdIndex, 0.4f } });
    w.filter->prepareToPlay (48000.0, 480);
    toggle (w.find<juce::TextButton> ("LoudnessButton"), true);
    w.editor->setVisible (true);
    auto* seen = new Invalidations();
    w.editor->setCachedComponentImage (seen);

    int position = 0;
    play (*w.filter, 1.0, 1.0f, position, w.editor.get());
    auto canvas = w.editor->createComponentSnapshot (w.editor->getLocalBounds(), true, 1.0f);
    const auto history = LoudnessPanel::historyArea().translated (0, 250);
    const auto figures = LoudnessPanel::figuresArea().translated (0, 250);
    const auto needles = juce::Rectangle<int> (3, 3, 399, 204);
    const auto levelTexts = juce::Rectangle<int> (595, 185, 90, 65);
    int historyRepaints = 0;
    for (int tick = 0; tick < 40; ++tick)
    {
        play (*w.filter, 0.03, 1.0f, position);
        seen->areas.clear();
        seen->all = false;
        w.editor->timerCallback();
        EXPECT_FALSE (seen->all);
        for (const auto& area : seen->areas)
        {
            EXPECT_TRUE (history.contains (area) || figures.contains (area) || needles.contains (area)
                         || levelTexts.contains (area)) << area.toString();
            historyRepaints += area == history ? 1 : 0;
            juce::Graphics g (canvas);
            g.reduceClipRegion (area);
            w.editor->paintEntireComponent (g, false);
        }
    }
    EXPECT_GE (historyRepaints, 40 / LoudnessPanel::updatesPerHistoryRepaint - 2);
    for (int tick = 0; tick < 10; ++tick)   // what waits for its repaint
    {
        seen->areas.clear();
        w.editor->timerCallback();
        for (const auto& area : seen->areas)
        {
            juce::Graphics g (canvas);
            g.reduceClipRegion (area);
            w.editor->paintEntireComponent (g, false);
        }
    }
    const auto full = w.editor->createComponentSnapshot (w.editor->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (differingPixels (canvas, full), 0);

    // The audio stops: once the needles rest, an open panel asks for nothing.
    for (int tick = 0; tick < 200; ++tick)
        w.editor->timerCallback();
    seen->areas.clear();
    seen->all = false;
    for (int tick = 0; tick < 30; ++tick)
        w.editor->timerCallback();
    EXPECT_TRUE (seen->areas.empty());
    EXPECT_FALSE (seen->all);
}

TEST (EditorLoudnessPanel, OpenAtRestAndWhileLimiting)
{
    Window w ({ { LimiterFilter::thresholdIndex, 0.45f }, { LimiterFilter::ceilingIndex, 0.05f } });
    w.filter->prepareToPlay (48000.0, 480);
    toggle (w.find<juce::TextButton> ("LoudnessButton"), true);
    w.filter->getPanelSettings().setTarget (1);   // -14 streaming
    w.editor->timerCallback();
    const auto rest = snapshot (*w.editor, "loudness-open-rest.png");
    ASSERT_EQ (rest.getHeight(), 250 + LoudnessPanel::panelHeight);
    auto& panel = w.editor->getLoudnessPanel();
    EXPECT_EQ (panel.getRow (2).label, "Integrated");
    EXPECT_EQ (panel.getRow (2).value, juce::String::fromUTF8 ("\xe2\x88\x92\xe2\x88\x9e LUFS"));
    EXPECT_EQ (panel.getRow (5).value, juce::String::fromUTF8 ("\xe2\x88\x92" "1.0 dB"));

    int position = 0;
    play (*w.filter, 9.0, 1.0f, position, w.editor.get());
    w.editor->timerCallback();
    const auto limiting = snapshot (*w.editor, "loudness-open-limiting.png");

    // The reduction hangs red from the top of the history, the output's
    // cream stands under it, and the short-term loudness is a white trace.
    const auto history = LoudnessPanel::historyArea().translated (0, 250);
    int red = 0, cream = 0, white = 0;
    for (int y = history.getY(); y < history.getBottom(); ++y)
        for (int x = history.getX(); x < history.getRight() - 30; ++x)
        {
            const auto c = limiting.getPixelAt (x, y);
            red += (c.getRed() > 150 && c.getGreen() < 90) ? 1 : 0;
            cream += (c.getRed() > 140 && c.getGreen() > 130 && c.getBlue() > 110 && c.getBlue() < 200) ? 1 : 0;
            white += (c.getRed() > 235 && c.getGreen() > 235 && c.getBlue() > 235) ? 1 : 0;
        }
    EXPECT_GT (red, 2000);
    EXPECT_GT (cream, 2000);
    EXPECT_GT (white, 300);

    // Figures that match the analysis, the true peak over a -1 dB ceiling
    // that sample peaks were held to shown in red only when it is over.
    const auto& f = w.filter->getLoudnessAnalysis().getFigures();
    EXPECT_EQ (panel.getRow (2).value, LoudnessPanel::formatLufs (f.integratedLufs, "LUFS"));
    EXPECT_GT (f.integratedLufs, -20.0);
    const bool over = std::round (f.truePeakDbtp * 10.0) > -10.0;
    EXPECT_EQ (panel.getRow (4).colour == juce::Colour (0xffff5040), over);
    EXPECT_TRUE (panel.getRow (6).value.endsWith (" LU")) << panel.getRow (6).value;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
