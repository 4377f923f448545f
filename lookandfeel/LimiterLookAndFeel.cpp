/*
 * Draws the plug-in's knobs, text buttons, slider text boxes and combo box with one font and one
 * knob filmstrip, both decoded from compiled-in data when the look and feel is built. Knob drawing
 * goes through knobGeometry, which picks the strip frame and the target square. When
 * ScaledArtwork::wants2x accepts the physical scale, the same frame index instead selects a ring
 * from the lazily decoded 2x pictures, drawn over a still knob. Button text is placed by
 * buttonTextArea, and the text paths use controlFont, which getTypefaceForFont backs with
 * Liberation Sans whenever Arial is asked for.
 */
#include "lookandfeel/LimiterLookAndFeel.h"

#include "VeltraneBinaryData.h"
#include "lookandfeel/ScaledArtwork.h"

namespace
{
// The knob filmstrip compiled in from artwork/knob_strip.png.
const char* const knobStripPng = VeltraneBinaryData::knob_strip_png;
const int knobStripPngSize = VeltraneBinaryData::knob_strip_pngSize;

// The strip's frames stand for the proportions 0, 1/126, ..., 1.
constexpr int lastKnobFrame = LimiterLookAndFeel::numKnobFrames - 1;
} // namespace

LimiterLookAndFeel::LimiterLookAndFeel()
    : liberationSans (juce::Typeface::createSystemTypefaceFor (VeltraneBinaryData::LiberationSansRegular_ttf,
                                                               (size_t) VeltraneBinaryData::LiberationSansRegular_ttfSize))
{
    // The font is built on the compiled-in face itself rather than looked up
    // by name: the framework resolves names only through the default look
    // and feel, which a plug-in must not replace for its host.
    controlFont = juce::Font (liberationSans).withHeight (14.0f).withStyle (juce::Font::plain);

    // The image cache keeps the decoded strip for a while, so reopening the
    // window soon after closing it does not decode 14 MB again.
    knobStrip = juce::ImageCache::getFromMemory (knobStripPng, knobStripPngSize);
}

LimiterLookAndFeel::~LimiterLookAndFeel() = default;

juce::Typeface::Ptr LimiterLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // If the embedded face failed to load, Arial requests fall through to the base class like any
    // other font.
    if (font.getTypefaceName() == "Arial" && liberationSans != nullptr)
        return liberationSans;

    return LookAndFeel_V3::getTypefaceForFont (font);
}

//==============================================================================
LimiterLookAndFeel::KnobGeometry LimiterLookAndFeel::knobGeometry (int stripHeight, int x, int y, int width, int height,
                                                                   float sliderPosProportional) noexcept
{
    // Integer division drops any leftover rows: a 12700-pixel strip gives 100-pixel frames, and a
    // strip shorter than 127 rows gives 0, which makes the source empty.
    const int frameSize = stripHeight > 0 ? stripHeight / numKnobFrames : 0;

    // Truncation means only a proportion of exactly 1 reaches the last frame.
    // Anything outside 0..1 (or NaN) is held to the strip.
    const float proportion = sliderPosProportional >= 0.0f ? juce::jmin (sliderPosProportional, 1.0f) : 0.0f;
    // For example, 0.5 gives 0.5 * 126 = 63 and frame 63, while 0.999 gives 125.87, which
    // truncates to frame 125.
    const int frame = juce::jlimit (0, lastKnobFrame, (int) (proportion * (float) lastKnobFrame));

    // The knob spans the full height of the area, centred across it; a narrow
    // area lets it overhang both sides equally.
    const int left = (int) ((double) x + (double) (width - height) * 0.5);

    // With frame 63, 100-pixel frames and an area at x 10, 100 wide and 60 tall, the source starts
    // at row 6300 and the destination is a 60 x 60 square at x 30.
    return { { 0, frame * frameSize, frameSize, frameSize }, { left, y, height, height } };
}

void LimiterLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPosProportional, float, float, juce::Slider&)
{
    // An undecodable strip draws nothing, even when the 2x pictures would load, because the frame
    // geometry comes from the strip.
    if (! knobStrip.isValid())
        return;

    const auto geometry = knobGeometry (knobStrip.getHeight(), x, y, width, height, sliderPosProportional);

    // An empty source (strip too short) or a zero-height area would otherwise ask drawImage to
    // scale from or into nothing.
    if (geometry.source.isEmpty() || geometry.destination.isEmpty())
        return;

    // The 2x path is taken only when the scale asks for it and both pictures decode at the
    // expected sizes; otherwise the filmstrip copy below runs.
    if (ScaledArtwork::wants2x (g.getInternalContext().getPhysicalPixelScaleFactor()) && load2xKnob())
    {
        // Recovers the frame index from the source row; jmax keeps the divisor at least 1.
        const int frame = geometry.source.getY() / juce::jmax (1, geometry.source.getHeight());
        const auto& d = geometry.destination;
        // Maps the 340-pixel picture onto the destination square, so a 60-pixel knob is drawn at
        // 60 / 340 ≈ 0.18.
        const auto toWindow = juce::AffineTransform::scale ((float) d.getWidth() / (float) knobSide2x)
                                  .translated ((float) d.getX(), (float) d.getY());
        g.drawImageTransformed (knobStill2x, toWindow);
        // The ring for this frame is cut from its stack at row frame * 208, then shifted 66 pixels
        // into knob space before the same transform, so it lands on the still knob.
        g.drawImageTransformed (knobRing2x.getClippedImage ({ 0, frame * knobRingSize2x, knobRingSize2x, knobRingSize2x }),
                                juce::AffineTransform::translation ((float) knobRingOffset2x, (float) knobRingOffset2x)
                                    .followedBy (toWindow));
        return;
    }

    // Passing false draws the strip's own colours rather than filling its alpha with the current
    // brush.
    g.drawImage (knobStrip,
                 geometry.destination.getX(), geometry.destination.getY(),
                 geometry.destination.getWidth(), geometry.destination.getHeight(),
                 geometry.source.getX(), geometry.source.getY(),
                 geometry.source.getWidth(), geometry.source.getHeight(),
                 false);
}

bool LimiterLookAndFeel::load2xKnob()
{
    // Each picture is decoded on first use and kept; one that fails to decode stays invalid and is
    // tried again on the next draw.
    if (! knobStill2x.isValid())
        knobStill2x = juce::ImageCache::getFromMemory (VeltraneBinaryData::knob_still_2x_png, VeltraneBinaryData::knob_still_2x_pngSize);
    if (! knobRing2x.isValid())
        knobRing2x = juce::ImageCache::getFromMemory (VeltraneBinaryData::knob_ring_2x_png, VeltraneBinaryData::knob_ring_2x_pngSize);
    // True only when the pictures match the layout constants: still 340 wide, ring 208 wide and
    // 208 * 127 rows tall.
    return knobStill2x.getWidth() == knobSide2x
        && knobRing2x.getWidth() == knobRingSize2x && knobRing2x.getHeight() == knobRingSize2x * numKnobFrames;
}

juce::Label* LimiterLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = new juce::Label ("n", {});
    label->setJustificationType (juce::Justification::centred);

    label->setColour (juce::Label::textColourId, slider.findColour (juce::Slider::textBoxTextColourId));
    // The label itself stays transparent, but the editor shown while typing gets the slider's
    // background colour at full opacity.
    label->setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    label->setColour (juce::Label::outlineColourId, slider.findColour (juce::Slider::textBoxOutlineColourId));
    label->setColour (juce::TextEditor::textColourId, slider.findColour (juce::Slider::textBoxTextColourId));
    label->setColour (juce::TextEditor::backgroundColourId,
                      slider.findColour (juce::Slider::textBoxBackgroundColourId).withAlpha ((juce::uint8) 0xff));
    label->setColour (juce::TextEditor::highlightColourId, slider.findColour (juce::Slider::textBoxHighlightColourId));
    label->setColour (juce::TextEditor::outlineColourId, slider.findColour (juce::Slider::textBoxOutlineColourId));

    label->setFont (controlFont);
    return label;
}

//==============================================================================
void LimiterLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool, bool)
{
    g.setFont (controlFont);

    const auto colour = button.findColour (juce::TextButton::buttonColourId);
    // Insetting by outlineInset keeps the 2-pixel stroke inside the bounds: an 80 x 24 button gets
    // the rectangle 1, 1, 78, 22 with corners of 4.
    const juce::Rectangle<float> outline (outlineInset, outlineInset,
                                          (float) button.getWidth() - 2.0f * outlineInset,
                                          (float) button.getHeight() - 2.0f * outlineInset);
    const float cornerSize = 4.0f * outlineInset;

    g.setColour (colour);
    g.drawRoundedRectangle (outline, cornerSize, 2.0f);

    // The fill uses the same shape as the outline, so an "on" button reads as a solid block.
    if (button.getToggleState())
        g.fillRoundedRectangle (outline, cornerSize);
}

juce::Rectangle<int> LimiterLookAndFeel::buttonTextArea (const juce::TextButton& button) const
{
    const int w = button.getWidth();
    const int h = button.getHeight();

    // For an 80 x 24 button: vertical indent min(4, 7) = 4, corner allowance 12, text allowance
    // round(8.4) = 8, left and right indents min(8, 2 + 6) = 8, giving the area 8, 4, 64, 16.
    const int verticalIndent = juce::jmin (4, juce::roundToInt ((float) h * 0.3f));
    const int cornerAllowance = juce::jmin (w, h) / 2;
    const int textAllowance = juce::roundToInt (controlFont.getHeight() * 0.6f);
    // A side connected to a neighbouring button takes a quarter of the corner allowance instead of
    // half.
    const int leftIndent = juce::jmin (textAllowance, 2 + cornerAllowance / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (textAllowance, 2 + cornerAllowance / (button.isConnectedOnRight() ? 4 : 2));

    return { leftIndent, verticalIndent, w - leftIndent - rightIndent, h - 2 * verticalIndent };
}

void LimiterLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (controlFont);

    // The same text colour whether the button is on or off: the fill behind
    // it is what shows the state.
    const auto colour = button.findColour (juce::TextButton::textColourOnId);
    // Disabled buttons draw their text at half the colour's alpha.
    const float alphaFactor = button.isEnabled() ? 1.0f : 0.5f;
    const int alpha = juce::jmin (255, juce::roundToInt ((float) colour.getAlpha() * alphaFactor));
    g.setColour (colour.withAlpha ((juce::uint8) alpha));

    const auto area = buttonTextArea (button);

    // A button too small for any text area skips drawing; otherwise the text may wrap onto up to
    // two lines.
    if (area.getWidth() > 0 && area.getHeight() > 0)
        g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 2);
}

//==============================================================================
juce::Font LimiterLookAndFeel::getPopupMenuFont()
{
    return controlFont;
}

void LimiterLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                       juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    // Only the outline is drawn, inset by 1 pixel with a 4-pixel radius, so the parent shows
    // through inside.
    g.drawRoundedRectangle (1.0f, 1.0f, (float) (width - 2), (float) (height - 2), 4.0f, 2.0f);
}

juce::Font LimiterLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return controlFont;
}

void LimiterLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label covers the whole box except the 1-pixel border, leaving no room for an arrow.
    label.setBounds (1, 1, box.getWidth() - 2, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}
