/*
 * Tests of LimiterLookAndFeel's drawing: rotary knobs cut from a vertical strip of frames, the
 * slider's value box, the fonts, toggle-style text buttons and the combo box. Each test draws into
 * a transparent ARGB image, either by calling a drawing method directly or by painting a whole
 * component with render, and then checks individual pixels or compares whole images with
 * sameImage. keepForInspection writes the rendered PNGs to disk only when VELTRANE_RENDER_DIR is
 * set. Components that borrow the look-and-feel are pointed back to nullptr before it is
 * destroyed.
 */
#include "lookandfeel/LimiterLookAndFeel.h"
#include "editor/ValueReadoutSliders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Set VELTRANE_RENDER_DIR to keep the rendered pictures for a look.
void keepForInspection (const juce::Image& image, const char* name)
{
    // With the variable unset or empty, the function returns before touching the file system, so
    // ordinary runs write nothing.
    const auto dir = juce::SystemStats::getEnvironmentVariable ("VELTRANE_RENDER_DIR", {});
    if (dir.isEmpty())
        return;
    const auto file = juce::File (dir).getChildFile (name);
    // juce::FileOutputStream appends to a file that already exists, so the old picture is deleted
    // first; otherwise the new PNG would land after the old bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

juce::Image render (juce::Component& c)
{
    // Cleared to transparent, so every pixel the component leaves unpainted has alpha 0; the
    // alpha-0 checks below depend on this.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    // Child components such as the value-box label and the combo box's text label are painted as
    // well.
    c.paintEntireComponent (g, false);
    return image;
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    // Sizes are compared first so that the pixel loop never reads past the edge of the smaller
    // image.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// A strip of solid frames whose red channel is the frame number: what a
// pixel shows tells which frame was drawn there. 20 px frames and 7 spare
// rows, so the height is not a multiple of 127.
juce::Image numberedStrip()
{
    constexpr int frameSize = 20;
    // 127 frames of 20 px give 2540 rows, and the 7 white rows bring the height to 2547.
    juce::Image strip (juce::Image::ARGB, frameSize, 127 * frameSize + 7, true);
    juce::Graphics g (strip);
    for (int k = 0; k < 127; ++k)
    {
        // Frame k's red channel is k, so the pixel read at a square's centre names the frame that
        // was drawn there.
        g.setColour (juce::Colour ((juce::uint8) k, 0x80, 0x40));
        g.fillRect (0, k * frameSize, frameSize, frameSize);
    }
    g.setColour (juce::Colours::white);
    g.fillRect (0, 127 * frameSize, frameSize, 7);
    return strip;
}

// Each case's frame is proportion × 126 truncated: 0.5 gives 63, 0.9999 gives 125.99 and so 125,
// and 0.25 gives 31.5 and so 31. The square is as tall as the area and is offset by (w − h) / 2,
// truncated toward zero: (170 − 145) / 2 gives 12, and (40 − 81) / 2 = −20.5 gives −20.
TEST (KnobDrawing, FrameFromProportionIntoASquareAsTallAsTheArea)
{
    LimiterLookAndFeel laf;
    laf.knobStrip = numberedStrip();
    juce::Slider slider;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        int x, y, w, h;
        float proportion;
        int frame;
        juce::Rectangle<int> square;
    } cases[] = {
        // A 170 x 170 knob and a 133 x 133 one, each less its 25 px value box.
        { 0, 0, 170, 145, 0.0f, 0, { 12, 0, 145, 145 } },
        { 0, 0, 133, 108, 0.5f, 63, { 12, 0, 108, 108 } },
        // Wider than tall: equal margins.
        { 10, 20, 100, 40, 0.9999f, 125, { 40, 20, 40, 40 } },
        // Narrower than tall: overhangs both sides, the offset truncated.
        { 50, 10, 60, 100, 1.0f, 126, { 30, 10, 100, 100 } },
        { 0, 0, 40, 81, 0.25f, 31, { -20, 0, 81, 81 } },
        // Out of range is held to the strip rather than read outside it.
        { 0, 0, 60, 60, 1.5f, 126, { 0, 0, 60, 60 } },
        { 0, 0, 60, 60, -0.5f, 0, { 0, 0, 60, 60 } },
        { 0, 0, 60, 60, nan, 0, { 0, 0, 60, 60 } },
    };

    for (const auto& c : cases)
    {
        // A fresh 200 × 200 canvas for every case, so nothing left over from an earlier case can
        // pass a check.
        juce::Image image (juce::Image::ARGB, 200, 200, true);
        {
            juce::Graphics g (image);
            laf.drawRotarySlider (g, c.x, c.y, c.w, c.h, c.proportion, 0.0f, 1.0f, slider);
        }
        const auto centre = c.square.getCentre();
        SCOPED_TRACE (testing::Message() << "area " << c.x << "," << c.y << " " << c.w << "x" << c.h
                                         << " at " << c.proportion);

        // An exact ARGB match, so the pixel must come from that one frame and not be blended with
        // its neighbours.
        EXPECT_EQ (image.getPixelAt (centre.x, centre.y).getARGB(),
                   juce::Colour ((juce::uint8) c.frame, 0x80, 0x40).getARGB());

        // Nothing beyond the square, on any side.
        for (const auto outside : { juce::Point<int> (c.square.getX() - 2, centre.y),
                                    juce::Point<int> (c.square.getRight() + 1, centre.y),
                                    juce::Point<int> (centre.x, c.square.getBottom() + 1) })
        {
            // Probe points that fall off the canvas, such as x = −22 in the −20 case, are skipped
            // rather than read.
            if (image.getBounds().contains (outside))
            {
                EXPECT_EQ (image.getPixelAt (outside.x, outside.y).getAlpha(), 0)
                    << outside.x << "," << outside.y;
            }
        }
    }
}

TEST (KnobDrawing, AnglesAndEnabledStateDoNotChangeTheKnob)
{
    LimiterLookAndFeel laf;
    juce::Slider slider;
    auto draw = [&] (float start, float end) {
        juce::Image image (juce::Image::ARGB, 170, 145, true);
        juce::Graphics g (image);
        laf.drawRotarySlider (g, 0, 0, 170, 145, 0.3f, start, end, slider);
        return image;
    };

    // Different start and end angles, and a disabled slider, must still give pixel-identical
    // output, so the knob's picture depends only on the proportion.
    const auto reference = draw (1.0f, 5.0f);
    slider.setEnabled (false);
    EXPECT_TRUE (sameImage (reference, draw (0.0f, 6.0f)));
}

TEST (KnobDrawing, MissingStripDrawsNothing)
{
    LimiterLookAndFeel laf;
    laf.knobStrip = juce::Image();
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, 170, 145, true);
    {
        juce::Graphics g (image);
        laf.drawRotarySlider (g, 0, 0, 170, 145, 0.5f, 0.0f, 1.0f, slider);
    }
    // Compared with a fresh transparent image: a missing strip must leave every pixel untouched.
    EXPECT_TRUE (sameImage (image, juce::Image (juce::Image::ARGB, 170, 145, true)));

    // An undecodable strip is just as empty.
    const char garbage[] = "not a picture";
    // Bytes that do not decode give an invalid image, which is the same state the empty strip
    // above tests.
    EXPECT_FALSE (juce::ImageCache::getFromMemory (garbage, (int) sizeof (garbage)).isValid());
}

// The compiled-in strip as the window shows it: a threshold-sized knob with
// its value box, at both ends of its travel.
TEST (KnobDrawing, RealKnobShowsThePointerAtEachEndOfItsTravel)
{
    LimiterLookAndFeel laf;
    // The built-in strip is 170 px wide and 21590 = 127 × 170 px tall, so it holds 127 square
    // frames.
    ASSERT_TRUE (laf.knobStrip.isValid());
    EXPECT_EQ (laf.knobStrip.getWidth(), 170);
    EXPECT_EQ (laf.knobStrip.getHeight(), 21590);

    ThreshSlider knob ("Threshold");
    knob.setLookAndFeel (&laf);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 100, 25);
    knob.setTextBoxIsEditable (false);
    knob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    knob.setRange (0.005, 1.0, 0.001);
    // A 170 × 170 slider whose 25 px value box sits below leaves a 145 px high knob area, centred
    // at x = (170 − 145) / 2 = 12.
    knob.setBounds (0, 0, 170, 170);

    // The knob is the 145 px square at (12, 0); the pointer dot sits 40/170 of
    // it from the centre, 128 degrees either side of 12 o'clock.
    const float scale = 145.0f / 170.0f;
    const juce::Point<float> centre { 12.0f + 72.5f, 72.5f };
    auto dotAt = [&] (float degrees) {
        const auto a = juce::degreesToRadians (degrees);
        // sin and −cos put 0° at 12 o'clock with angles growing clockwise. The radius is 40 ×
        // 145/170 ≈ 34.1 px, so −128° lands near (57.6, 93.5), which becomes (57, 93).
        return (centre + juce::Point<float> (std::sin (a), -std::cos (a)) * (40.0f * scale)).toInt();
    };
    auto brightness = [] (juce::Colour c) { return c.getBrightness(); };

    knob.setValue (0.005);
    const auto atMinimum = render (knob);
    knob.setValue (1.0);
    const auto atMaximum = render (knob);
    keepForInspection (atMinimum, "knob_min.png");
    keepForInspection (atMaximum, "knob_max.png");

    for (const auto& image : { atMinimum, atMaximum })
    {
        // (13, 1) lies just inside the square's top-left corner, where the frame's round knob
        // leaves the image transparent.
        EXPECT_EQ (image.getPixelAt (13, 1).getAlpha(), 0);                        // frame corner
        EXPECT_EQ (image.getPixelAt ((int) centre.x, (int) centre.y).getAlpha(), 255); // the cap
    }

    const auto minDot = dotAt (-128.0f), maxDot = dotAt (128.0f);
    // At minimum the −128° dot is lit and the +128° one is dark; the checks after this mirror that
    // at maximum.
    EXPECT_GT (brightness (atMinimum.getPixelAt (minDot.x, minDot.y)), 0.85f);
    EXPECT_LT (brightness (atMinimum.getPixelAt (maxDot.x, maxDot.y)), 0.4f);
    EXPECT_GT (brightness (atMaximum.getPixelAt (maxDot.x, maxDot.y)), 0.85f);
    EXPECT_LT (brightness (atMaximum.getPixelAt (minDot.x, minDot.y)), 0.4f);

    // The value box below shows white text.
    int whiteInBox = 0;
    // The value box spans the bottom 25 rows, and x 35..134 is the 100 px box centred in 170 px.
    for (int y = 145; y < 170; ++y)
        for (int x = 35; x < 135; ++x)
            if (atMaximum.getPixelAt (x, y).getBrightness() > 0.9f && atMaximum.getPixelAt (x, y).getAlpha() > 200)
                ++whiteInBox;
    EXPECT_GT (whiteInBox, 20);

    // A JUCE LookAndFeel asserts if it is destroyed while a component still uses it, so the knob
    // lets go of it first.
    knob.setLookAndFeel (nullptr);
}

TEST (ValueBox, CentredLabelInControlFontColouredFromTheSlider)
{
    LimiterLookAndFeel laf;
    CeilSlider knob ("Ceiling");
    knob.setLookAndFeel (&laf);
    knob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    knob.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x20123456));
    knob.setColour (juce::Slider::textBoxHighlightColourId, juce::Colour (0x80abcdef));
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 100, 25);
    knob.setTextBoxIsEditable (false);
    knob.setRange (0.005, 0.5, 0.001);
    knob.setValue (0.5, juce::dontSendNotification);

    juce::Label* box = nullptr;
    // The last Label among the slider's children is taken as the value box.
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;
    ASSERT_NE (box, nullptr);

    EXPECT_EQ (box->getName(), "n");
    // The text comes from CeilSlider's own formatting of the value 0.5.
    EXPECT_EQ (box->getText(), "Ceiling: -10.0 dB");
    EXPECT_EQ (box->getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (box->getFont(), laf.controlFont);

    // The slider's colours are copied into the label and its editor. The TextEditor background
    // keeps 0x123456 but gets full alpha in place of 0x20, while the Label background stays
    // transparent.
    const struct
    {
        int id;
        juce::uint32 argb;
    } colours[] = {
        { juce::Label::textColourId, 0xffffffff },
        { juce::Label::backgroundColourId, 0x00000000 },
        { juce::Label::outlineColourId, 0x00000000 },
        { juce::TextEditor::textColourId, 0xffffffff },
        { juce::TextEditor::backgroundColourId, 0xff123456 },   // made opaque
        { juce::TextEditor::highlightColourId, 0x80abcdef },
        { juce::TextEditor::outlineColourId, 0x00000000 },
    };
    for (const auto& c : colours)
        EXPECT_EQ (box->findColour (c.id).getARGB(), c.argb) << std::hex << c.id;

    knob.setLookAndFeel (nullptr);
}

TEST (Fonts, ArialIsTheCompiledInLiberationSansEverywhere)
{
    LimiterLookAndFeel laf;
    juce::ComboBox box;

    EXPECT_EQ (laf.controlFont.getHeight(), 14.0f);
    EXPECT_EQ (laf.controlFont.getStyleFlags(), (int) juce::Font::plain);
    EXPECT_EQ (laf.controlFont.getTypefacePtr()->getName(), "Liberation Sans");
    // A measurable width for "AutoGain" shows the typeface really has glyphs, not just a name.
    EXPECT_GT (laf.controlFont.getStringWidthFloat ("AutoGain"), 30.0f);

    // A request for Arial is answered with the built-in Liberation Sans typeface.
    EXPECT_EQ (laf.getTypefaceForFont (juce::Font ("Arial", 14.0f, juce::Font::plain))->getName(), "Liberation Sans");
    EXPECT_EQ (laf.getPopupMenuFont(), laf.controlFont);
    EXPECT_EQ (laf.getComboBoxFont (box), laf.controlFont);
}

//==============================================================================
struct ButtonFixture : testing::Test
{
    // Declared before the button, so the button is destroyed first; the destructor also detaches
    // it before either one goes.
    LimiterLookAndFeel laf;
    juce::TextButton button { "AutoGainButton" };

    ButtonFixture()
    {
        button.setLookAndFeel (&laf);
        button.setButtonText ("AutoGain");
        // The off and on colours are the same orange, so any difference between the states comes
        // from the look-and-feel alone.
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::orange);
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange);
        button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        button.setClickingTogglesState (true);
        button.setBounds (0, 0, 80, 40);
    }
    ~ButtonFixture() override { button.setLookAndFeel (nullptr); }

    // Text pixels are the ones with blue in them: neither the orange fill nor
    // the transparent background has any.
    static int textPixels (const juce::Image& image, int* maxAlpha = nullptr)
    {
        int count = 0;
        // The 4 px margin keeps the outline out of the count. Orange has no blue and the
        // transparent background has none either, so only white or anti-aliased text pixels are
        // counted.
        for (int y = 4; y < 36; ++y)
            for (int x = 4; x < 76; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (c.getBlue() > 0)
                {
                    ++count;
                    if (maxAlpha != nullptr)
                        *maxAlpha = juce::jmax (*maxAlpha, (int) c.getAlpha());
                }
            }
        return count;
    }
};

TEST_F (ButtonFixture, OutlineWhenOffFilledWhenOnTextWhiteInBoth)
{
    const auto off = render (button);
    button.setToggleState (true, juce::dontSendNotification);
    const auto on = render (button);
    keepForInspection (off, "button_off.png");
    keepForInspection (on, "button_on.png");

    const auto orange = juce::Colours::orange.getARGB();
    // (1, 20) lies on the left edge of the outline, and (6, 8) lies just inside it.
    EXPECT_EQ (off.getPixelAt (1, 20).getARGB(), orange);   // outline, left edge
    EXPECT_EQ (on.getPixelAt (1, 20).getARGB(), orange);
    EXPECT_EQ (off.getPixelAt (6, 8).getAlpha(), 0);         // inside the outline
    EXPECT_EQ (on.getPixelAt (6, 8).getARGB(), orange);
    // The rounded corner at (0, 0) has the same coverage whether the button is filled or not.
    EXPECT_EQ (off.getPixelAt (0, 0).getAlpha(), on.getPixelAt (0, 0).getAlpha());   // rounded corner

    EXPECT_GT (textPixels (off), 40);
    EXPECT_GT (textPixels (on), 40);
    // Pure white at the glyphs' cores in both states.
    auto hasWhite = [] (const juce::Image& image) {
        for (int y = 4; y < 36; ++y)
            for (int x = 4; x < 76; ++x)
                if (image.getPixelAt (x, y).getARGB() == 0xffffffff)
                    return true;
        return false;
    };
    EXPECT_TRUE (hasWhite (off));
    EXPECT_TRUE (hasWhite (on));
}

TEST_F (ButtonFixture, HoverAndPressChangeNothing)
{
    for (const bool toggled : { false, true })
    {
        button.setToggleState (toggled, juce::dontSendNotification);
        // The states are set directly, so hover and press are checked without any mouse events.
        button.setState (juce::Button::buttonNormal);
        const auto normal = render (button);
        button.setState (juce::Button::buttonOver);
        EXPECT_TRUE (sameImage (normal, render (button))) << toggled;
        button.setState (juce::Button::buttonDown);
        EXPECT_TRUE (sameImage (normal, render (button))) << toggled;
    }
}

TEST_F (ButtonFixture, DisabledTextAtHalfAlphaOutlineAtFull)
{
    int enabledAlpha = 0, disabledAlpha = 0;
    // Only the highest text alpha is kept. When the button is disabled, text that peaks at 255
    // must peak at 128, while the outline keeps the full orange.
    textPixels (render (button), &enabledAlpha);
    button.setEnabled (false);
    const auto disabled = render (button);
    textPixels (disabled, &disabledAlpha);

    EXPECT_EQ (enabledAlpha, 255);
    EXPECT_EQ (disabledAlpha, 128);
    EXPECT_EQ (disabled.getPixelAt (1, 20).getARGB(), juce::Colours::orange.getARGB());
}

TEST_F (ButtonFixture, TextAreaIndents)
{
    // For 80 × 40, indents of 8 px at the sides and 4 px at the top and bottom leave 64 × 32. A
    // connected left edge shrinks the left indent to 7 (x 7, width 65), and a connected right edge
    // shrinks the right one to 7 (x 8, width 65).
    const struct
    {
        int w, h, connectedEdges;
        juce::Rectangle<int> area;
    } cases[] = {
        { 80, 40, 0, { 8, 4, 64, 32 } },
        { 80, 40, juce::Button::ConnectedOnLeft, { 7, 4, 65, 32 } },
        { 80, 40, juce::Button::ConnectedOnRight, { 8, 4, 65, 32 } },
        { 80, 10, 0, { 4, 3, 72, 4 } },     // low: indents from the height
        { 6, 40, 0, { 3, 4, 0, 32 } },      // too narrow for any text
    };
    for (const auto& c : cases)
    {
        button.setSize (c.w, c.h);
        button.setConnectedEdges (c.connectedEdges);
        EXPECT_EQ (laf.buttonTextArea (button), c.area) << c.w << "x" << c.h << " edges " << c.connectedEdges;
    }

    // With no room for text, only the outline is drawn.
    button.setSize (6, 40);
    button.setConnectedEdges (0);
    // A 6 px wide button gets a text area 0 px wide, so no glyph pixels with blue in them may
    // appear.
    EXPECT_EQ (textPixels (render (button)), 0);
}

TEST (ComboBoxDrawing, BareOutlineWithTheTextCoveringTheBox)
{
    LimiterLookAndFeel laf;
    juce::ComboBox box ("DitherMenu");
    box.setLookAndFeel (&laf);
    // Adding an item does not select it, so the label shows no text and the centre pixel tests
    // only the background.
    box.addItem ("No dither", 1);
    box.setColour (juce::ComboBox::outlineColourId, juce::Colours::orange);
    box.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    box.setBounds (0, 0, 80, 40);

    juce::Label* text = nullptr;
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            text = label;
    ASSERT_NE (text, nullptr);
    // The text label covers the whole box except a 1 px border on each side of the 80 × 40 bounds.
    EXPECT_EQ (text->getBounds(), juce::Rectangle<int> (1, 1, 78, 38));
    EXPECT_EQ (text->getFont(), laf.controlFont);

    const auto image = render (box);
    keepForInspection (image, "combo.png");
    EXPECT_EQ (image.getPixelAt (1, 20).getARGB(), juce::Colours::orange.getARGB());
    EXPECT_EQ (image.getPixelAt (78, 20).getARGB(), juce::Colours::orange.getARGB());
    EXPECT_EQ (image.getPixelAt (40, 20).getAlpha(), 0);   // no background
    // (68, 20) is where a drop-down arrow would be drawn, and it must stay transparent.
    EXPECT_EQ (image.getPixelAt (68, 20).getAlpha(), 0);   // no arrow

    box.setLookAndFeel (nullptr);
}
} // namespace
