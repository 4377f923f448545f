// The window's size: the user's scale from 75 % to 200 %, kept in the state,
// fitted to the screen; and the desktop scale the Standalone follows.

#include "binding/DesktopScale.h"
#include "editor_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

using editortest::Window;

TEST (DesktopScale, ReadsGdkScaleFirstThenXftDpi)
{
    struct Case { const char* gdk; const char* resources; double scale; };
    const Case cases[] = {
        { "", "", 1.0 },
        { "", "Xft.dpi:\t192\n", 2.0 },
        { "", "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5 },
        { "", "*Xft.dpi: 120", 1.25 },
        { "", "Xft.dpi:\t96\n", 1.0 },
        { "", "Xft.dpi:\t72\n", 1.0 },         // below 100 %: the window's own setting goes lower
        { "", "Xft.dpi:\tlarge\n", 1.0 },      // nonsense is ignored
        { "", "Xft.dpi:\t\n", 1.0 },
        { "", "Xft.dpi:\t2000\n", 4.0 },       // held to 400 %
        { "2", "", 2.0 },
        { "2", "Xft.dpi:\t96\n", 2.0 },        // GDK_SCALE wins, as in GTK
        { "1", "Xft.dpi:\t192\n", 1.0 },
        { "0", "Xft.dpi:\t192\n", 2.0 },       // not a scale: Xft.dpi decides
        { "1.5", "Xft.dpi:\t96\n", 1.0 },      // GTK takes whole numbers only
        { "-2", "", 1.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (desktopScaleFrom (c.gdk, c.resources), c.scale) << "GDK_SCALE=" << c.gdk << " " << c.resources;
}

TEST (WindowSizing, OpensAtTheUsersScaleOrTheLargestThatFits)
{
    const juce::Rectangle<int> fullHd (0, 0, 1920, 1080), small (0, 0, 1280, 720);
    struct Case { double wanted; juce::Rectangle<int> area; int height; double host; double scale; };
    const Case cases[] = {
        { 1.0, fullHd, 250, 1.0, 1.0 },
        { 2.0, fullHd, 250, 1.0, 2.0 },         // 1380 x 500
        { 2.0, fullHd, 625, 1.0, 1.62 },        // advanced with the panel: (1080 - 64) / 625
        { 1.0, fullHd, 625, 2.0, 0.81 },        // a 200 % desktop on a 1080p screen
        { 1.0, small, 625, 2.0, 0.75 },         // never below 75 %, even if it does not fit
        { 0.5, fullHd, 250, 1.0, 0.75 },        // a stored value out of range is held
        { 7.0, fullHd, 250, 1.0, 2.0 },
        { std::numeric_limits<double>::quiet_NaN(), fullHd, 250, 1.0, 1.0 },
        { 1.5, {}, 250, 1.0, 1.5 },             // no screen known: as wanted
    };
    for (const auto& c : cases)
    {
        const double s = WindowSizing::openingScale (c.wanted, c.area, c.height, c.host);
        EXPECT_DOUBLE_EQ (s, c.scale) << c.wanted << " on " << c.area.toString() << " at " << c.host;
        if (! c.area.isEmpty() && c.scale > WindowSizing::smallest)
        {
            const auto size = WindowSizing::sizeFor (s, c.height) * c.host;
            EXPECT_LE (size.getHeight(), c.area.getHeight());
            EXPECT_LE (size.getWidth(), c.area.getWidth());
        }
    }
}

TEST (WindowSizeState, RoundTripsThroughTheStateBlock)
{
    struct Case { const char* stored; double expected; };
    const Case cases[] = {
        { nullptr, 1.0 },        // a state from before the window could be resized
        { "1.5", 1.5 },
        { "0.75", 0.75 },
        { "2", 2.0 },
        { "3", 2.0 },            // held to the range
        { "0.1", 0.75 },
        { "nan", 1.0 },          // nonsense reads as 1
        { "1.5px", 1.0 },
        { "", 1.0 },
    };
    for (const auto& c : cases)
    {
        LimiterFilter source;
        juce::MemoryBlock block;
        source.getStateInformation (block);
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        ASSERT_NE (xml, nullptr);
        xml->deleteAllChildElementsWithTagName (WindowSizeSetting::tag);
        if (c.stored != nullptr)
            xml->createNewChildElement (WindowSizeSetting::tag)->setAttribute ("scale", c.stored);
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

        LimiterFilter restored;
        restored.getWindowSize().setScale (1.25);
        restored.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_DOUBLE_EQ (restored.getWindowSize().getScale(), c.expected) << (c.stored ? c.stored : "(none)");

        // And out again as it was read.
        juce::MemoryBlock again;
        restored.getStateInformation (again);
        LimiterFilter third;
        third.setStateInformation (again.getData(), (int) again.getSize());
        EXPECT_DOUBLE_EQ (third.getWindowSize().getScale(), c.expected);
    }
}

TEST (EditorSizing, OpensAtTheStoredScaleWithTheViewsAspect)
{
    struct Case { double scale; float advanced; int width, height; };
    const Case cases[] = {
        { 1.0, 0.0f, 690, 250 },
        { 1.5, 0.0f, 1035, 375 },
        { 0.75, 1.0f, 518, 326 },
        { 1.2, 1.0f, 828, 522 },
    };
    for (const auto& c : cases)
    {
        LimiterFilter filter;
        filter.setParameter (LimiterFilter::advancedIndex, c.advanced);
        filter.getWindowSize().setScale (c.scale);
        std::unique_ptr<LimiterEditorComponent> editor (dynamic_cast<LimiterEditorComponent*> (filter.createEditor()));
        EXPECT_EQ (editor->getWidth(), c.width) << c.scale;
        EXPECT_EQ (editor->getHeight(), c.height) << c.scale;
        EXPECT_NEAR (editor->getContentScale(), c.scale, 0.002);
        EXPECT_TRUE (editor->isResizable());

        // The constrainer keeps the view's aspect and the limits of 75 % and 200 %.
        auto* constrainer = editor->getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_NEAR (constrainer->getFixedAspectRatio(), 690.0 / (c.advanced == 1.0f ? 435.0 : 250.0), 1e-9);
        EXPECT_EQ (constrainer->getMinimumWidth(), 518);
        EXPECT_EQ (constrainer->getMaximumWidth(), 1380);
    }
}

TEST (EditorSizing, AUserResizeIsKeptAndTheHostIsTold)
{
    Window w;
    struct Listener : juce::AudioProcessorListener
    {
        int stateChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { stateChanges += d.nonParameterStateChanged ? 1 : 0; }
    } host;
    w.filter->addListener (&host);

    // Dragged to 200 %, then past the largest and below the smallest size:
    // the window stops at the limits, with the view's aspect.
    struct Case { int width, height; int expectedWidth, expectedHeight; double scale; };
    const Case cases[] = {
        { 1380, 500, 1380, 500, 2.0 },
        { 1600, 700, 1380, 500, 2.0 },
        { 300, 100, 519, 188, 0.75 },
        { 1035, 375, 1035, 375, 1.5 },
    };
    for (const auto& c : cases)
    {
        w.editor->resizeByUser (c.width, c.height);
        EXPECT_EQ (w.editor->getWidth(), c.expectedWidth) << c.width;
        EXPECT_EQ (w.editor->getHeight(), c.expectedHeight) << c.width;
        EXPECT_NEAR (w.filter->getWindowSize().getScale(), c.scale, 0.003) << c.width;
    }
    EXPECT_GE (host.stateChanges, 3);

    // The advanced view keeps the scale the user chose.
    w.editor->resizeByUser (1035, 375);
    w.find<juce::Button> ("AdvancedButton").triggerClick();
    editortest::pumpMessages (50);
    EXPECT_EQ (w.editor->getWidth(), 1035);
    EXPECT_EQ (w.editor->getHeight(), juce::roundToInt (435 * 1.5));
    w.filter->removeListener (&host);
}

TEST (EditorSizing, AStateLoadedWhileTheWindowIsOpenResizesIt)
{
    Window w;
    LimiterFilter other;
    other.getWindowSize().setScale (1.6);
    juce::MemoryBlock block;
    other.getStateInformation (block);

    w.filter->setStateInformation (block.getData(), (int) block.getSize());
    editortest::pumpMessages (100);
    EXPECT_EQ (w.editor->getWidth(), 1104);
    EXPECT_EQ (w.editor->getHeight(), 400);
}

// The 2x knob (the still picture and the turning ring laid over it), drawn
// at 200 % and brought back down to 1x, matches the 1x strip's frame: the
// ring is where it belongs, from the right frame, with no seam where it
// meets the still picture.
TEST (EditorSizing, TwoTimesKnobMatchesTheStripAtEveryAngle)
{
    LimiterLookAndFeel lookAndFeel;
    ASSERT_TRUE (lookAndFeel.load2xKnob());
    juce::Slider slider;
    constexpr int side = 170;
    for (const int frame : { 0, 1, 40, 63, 100, 126 })
    {
        const float proportion = (float) frame / 126.0f;
        juce::Image twice (juce::Image::ARGB, 2 * side, 2 * side, true);
        {
            juce::Graphics g (twice);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            lookAndFeel.drawRotarySlider (g, 0, 0, side, side, proportion, 0.0f, 0.0f, slider);
        }
        const auto down = twice.rescaled (side, side, juce::Graphics::highResamplingQuality);

        // Pixels of the turning ring (between the cap and the grip's outer
        // edge) far from the strip's frame `k`.
        const auto farPixels = [&] (int k)
        {
            const auto reference = lookAndFeel.knobStrip.getClippedImage ({ 0, k * side, side, side });
            int far = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                {
                    const auto r = std::hypot (x + 0.5 - 85.0, y + 0.5 - 85.0);
                    if (r < 34.0 || r > 51.0)
                        continue;
                    const auto a = down.getPixelAt (x, y), b = reference.getPixelAt (x, y);
                    const int d = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                              std::abs (a.getBlue() - b.getBlue()) });
                    far += d > 48 ? 1 : 0;
                }
            return far;
        };
        EXPECT_LT (farPixels (frame), 4) << "frame " << frame;
        // The comparison sees a knob turned a little further.
        EXPECT_GT (farPixels (frame < 100 ? frame + 8 : frame - 8), 20) << "frame " << frame;
    }
}
