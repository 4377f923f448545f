#pragma once

#include <JuceHeader.h>

// The one look and feel of the plug-in window. Knobs are frames copied from a
// pre-rendered filmstrip, so a repaint while a knob is dragged or automated is
// a single scaled image copy; buttons and the dither menu are flat rounded
// outlines; every text it lays out uses controlFont. Whatever it does not
// override is drawn by LookAndFeel_V3 with that class's default colours.
class LimiterLookAndFeel : public juce::LookAndFeel_V3
{
public:
    LimiterLookAndFeel();
    ~LimiterLookAndFeel() override;

    // Text buttons: an outline that fills solid while the button is on.
    // Hovering and pressing change nothing; only the toggle state shows.
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isMouseOverButton, bool isButtonDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isMouseOverButton, bool isButtonDown) override;

    juce::Font getPopupMenuFont() override;

    // The combo box is a bare rounded outline with its text filling the box:
    // no background, no arrow.
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    // Copies frame (proportion * 126) of the strip into a square as tall as
    // the rotary area, centred across it. The angles, colours and enabled
    // state are ignored: the sweep is the artwork's. Drawn above 100 %, the
    // knob comes from the 2x pictures instead, into the same square.
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    // A plain centred label in controlFont, coloured from the slider.
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // Arial is not installed on most Linux machines: requests for it get the
    // compiled-in, metric-compatible Liberation Sans, so the window lays out
    // the same on every machine.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    // Height 14, plain, set in the compiled-in Liberation Sans (Arial's
    // metrics). The editor gives it to its level read-outs too.
    juce::Font controlFont;

    // The knob filmstrip: 127 square frames stacked top to bottom. Invalid if
    // the embedded PNG could not be decoded, in which case knobs draw nothing.
    juce::Image knobStrip;

    // Inset of the button outline, and the scale of its corners.
    const float outlineInset = 1.0f;

    // Frame count of the strip; frame k stands for the proportion k / 126.
    static constexpr int numKnobFrames = 127;

    // The 2x knob: the whole knob once (340 x 340), and per frame only the
    // ring that turns, a square of this size at this offset in the knob,
    // stacked like the strip's frames. Decoded when first drawn.
    static constexpr int knobSide2x = 340;
    static constexpr int knobRingOffset2x = 66;
    static constexpr int knobRingSize2x = 208;
    bool load2xKnob();
    juce::Image knobStill2x, knobRing2x;

    // Where drawRotarySlider copies from and to, exposed so the geometry can
    // be checked without reading pixels back.
    struct KnobGeometry
    {
        juce::Rectangle<int> source;
        juce::Rectangle<int> destination;
    };
    static KnobGeometry knobGeometry (int stripHeight, int x, int y, int width, int height,
                                      float sliderPosProportional) noexcept;

    // The area drawButtonText fits the text into.
    juce::Rectangle<int> buttonTextArea (const juce::TextButton&) const;

private:
    // The compiled-in Liberation Sans that stands in for Arial.
    juce::Typeface::Ptr liberationSans;
};
