// The window's layout: where every control sits and how it is set up, the
// two window sizes, and how the content is fitted into other sizes.

#include "editor_test_support.h"

using editortest::Window;

// The content's children are checked in creation order: the twenty controls first, then the
// loudness panel as the last child.
TEST (EditorLayout, EveryControlSitsWhereItBelongs)
{
    Window w;
    struct Case { const char* name; juce::Rectangle<int> bounds; };
    const Case cases[] = {
        { "Threshold", { 410, 25, 170, 170 } },        { "Lookahead", { 35, 275, 133, 133 } },
        { "Attack", { 196, 275, 133, 133 } },          { "Release", { 357, 275, 133, 133 } },
        { "Ceiling", { 518, 275, 133, 133 } },         { "GRLabel", { 90, 150, 50, 20 } },
        { "PeakLabel", { 280, 150, 50, 20 } },         { "AutoGainButton", { 600, 15, 80, 40 } },
        { "DitherMenu", { 600, 60, 80, 40 } },         { "AdvancedButton", { 600, 150, 80, 40 } },
        { "StereolinkButton", { 600, 105, 80, 40 } },  { "TruePeakButton", { 455, 203, 80, 40 } },
        { "LoudnessButton", { 360, 203, 80, 40 } },
        // Presets, A/B and undo along the bottom edge.
        { "PresetButton", { 8, 210, 150, 30 } },       { "CompareButton", { 162, 210, 34, 30 } },
        { "CopyButton", { 200, 210, 62, 30 } },        { "UndoButton", { 266, 210, 42, 30 } },
        { "RedoButton", { 312, 210, 42, 30 } },        { "RMSLeft", { 595, 185, 90, 40 } },
        { "RMSRight", { 595, 210, 90, 40 } },
    };
    // The bounds are in content coordinates, which stay 690 wide whatever the window size.
    auto& content = w.editor->getContent();
    // Above them all, the loudness panel, hidden while it is closed.
    ASSERT_EQ (content.getNumChildComponents(), (int) std::size (cases) + 1);
    // The index equal to the number of cases picks the child after the last control.
    const auto* panel = content.getChildComponent ((int) std::size (cases));
    EXPECT_EQ (panel->getName(), "LoudnessPanel");
    // The panel starts at y 250, the height of the basic window.
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 250, 690, 190));
    EXPECT_FALSE (panel->isVisible());
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        // Creation order is stacking order: later controls lie above.
        auto* child = content.getChildComponent (i);
        EXPECT_EQ (child->getName(), cases[i].name);
        EXPECT_EQ (child->getBounds(), cases[i].bounds) << cases[i].name;
        EXPECT_TRUE (child->isVisible()) << cases[i].name;
    }
    EXPECT_EQ (w.find<juce::Label> ("GRLabel").getText(), "GR");
    EXPECT_EQ (w.find<juce::Label> ("PeakLabel").getText(), "Peak");
    EXPECT_EQ (w.find<juce::Label> ("RMSLeft").findColour (juce::Label::textColourId), juce::Colours::white);
}

TEST (EditorLayout, KnobsAndButtonsCarryTheirParameterAndSettings)
{
    // Three parameters are given starting values. Release 0.1 lies below its knob's minimum of
    // 0.4, and stereo link is switched off.
    Window w ({ { LimiterFilter::thresholdIndex, 0.25f }, { LimiterFilter::releaseIndex, 0.1f },
                { LimiterFilter::stereoLinkIndex, 0.0f } });
    struct Knob { const char* name; int index; double minimum, maximum, value; };
    const Knob knobs[] = {
        { "Threshold", 0, 0.005, 1.0, 0.25 }, { "Lookahead", 18, 0.2, 1.0, 0.2 },
        { "Attack", 13, 0.25, 1.0, 0.5 },     { "Release", 14, 0.4, 1.0, 0.4 },   // 0.1 shown clamped
        { "Ceiling", 15, 0.005, 0.5, 0.005 },
    };
    for (const auto& k : knobs)
    {
        auto& s = w.find<juce::Slider> (k.name);
        // The "parameter" property holds the LimiterFilter index the knob drives.
        EXPECT_EQ ((int) s.getProperties()["parameter"], k.index) << k.name;
        EXPECT_EQ (s.getMinimum(), k.minimum) << k.name;
        EXPECT_EQ (s.getMaximum(), k.maximum) << k.name;
        EXPECT_EQ (s.getInterval(), 0.001) << k.name;
        EXPECT_NEAR (s.getValue(), k.value, 1.0e-7) << k.name;
        EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryVerticalDrag) << k.name;
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::TextBoxBelow) << k.name;
        EXPECT_TRUE (s.isTextBoxEditable()) << k.name;   // typed values (EditorKnobs.*)
        EXPECT_EQ (s.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
    }
    // Opening clamps the shown value but writes nothing back.
    EXPECT_EQ (w.filter->getParameter (LimiterFilter::releaseIndex), 0.1f);
    EXPECT_EQ (w.find<juce::Slider> ("Threshold").getTextFromValue (0.25), "Thr: -5.0 dB");

    struct ButtonCase { const char* name; const char* text; int index; bool on; };
    const ButtonCase buttons[] = {
        { "AutoGainButton", "AutoGain", 7, true }, { "AdvancedButton", "Advanced", 16, false },
        { "StereolinkButton", "Stereolink", 17, false },
    };
    for (const auto& b : buttons)
    {
        auto& button = w.find<juce::TextButton> (b.name);
        EXPECT_EQ (button.getButtonText(), b.text);
        EXPECT_EQ ((int) button.getProperties()["parameter"], b.index) << b.name;
        // AutoGain is on, taken from the filter's own value. Stereolink is off because it was set
        // to zero above.
        EXPECT_EQ (button.getToggleState(), b.on) << b.name;
        EXPECT_TRUE (button.getClickingTogglesState()) << b.name;
        EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), juce::Colours::orange);
    }

    auto& menu = w.find<juce::ComboBox> ("DitherMenu");
    ASSERT_EQ (menu.getNumItems(), 6);
    EXPECT_EQ (menu.getItemText (0), "No dither");
    EXPECT_EQ (menu.getItemText (5), "24 bit");
    // Item ids are one-based, so the sixth item has id 6.
    EXPECT_EQ (menu.getItemId (5), 6);
    // No "parameter" property, so the menu is not tied to an index the way the knobs and buttons
    // are.
    EXPECT_FALSE (menu.getProperties().contains ("parameter"));
}

TEST (EditorLayout, AdvancedFlagChoosesTheWindowSize)
{
    struct Case { float advanced; int height; };
    // Only 1.0 gives the 435-high advanced view; 0.5 still gives the basic 250.
    for (const auto& c : { Case { 0.0f, 250 }, Case { 1.0f, 435 }, Case { 0.5f, 250 } })
    {
        Window w ({ { LimiterFilter::advancedIndex, c.advanced } });
        EXPECT_EQ (w.editor->getWidth(), 690);
        EXPECT_EQ (w.editor->getHeight(), c.height) << c.advanced;
        EXPECT_EQ (w.editor->getContent().getBounds(), juce::Rectangle<int> (0, 0, 690, c.height));
        // At its own size the content is left unscaled.
        EXPECT_TRUE (w.editor->getContent().getTransform().isIdentity());
    }
}

TEST (EditorLayout, ContentIsScaledAndCentredToFitTheWindow)
{
    Window w;
    struct Case { int width, height; float scale, x, y; };
    // The scale is the smaller of width/690 and height/250, capped at 2, and any spare space is
    // split evenly. For 2000×600 that gives min(2.9, 2.4) capped to 2, so x = (2000 - 1380)/2 =
    // 310 and y = (600 - 500)/2 = 50. The cases share one window, so the zero-size rows keep the
    // transform left by the row before them.
    const Case cases[] = {
        { 345, 125, 0.5f, 0.0f, 0.0f },      // half size, no offset
        { 345, 250, 0.5f, 0.0f, 62.5f },     // half size, centred vertically
        { 1035, 375, 1.5f, 0.0f, 0.0f },     // 150 %
        { 1000, 500, 1000.0f / 690.0f, 0.0f, (500.0f - 250.0f * 1000.0f / 690.0f) / 2.0f },
        { 2000, 600, 2.0f, 310.0f, 50.0f },  // never above 200 %, centred
        { 690, 250, 1.0f, 0.0f, 0.0f },
        { 0, 250, 1.0f, 0.0f, 0.0f },        // zero width: the last transform stays
        { 345, 125, 0.5f, 0.0f, 0.0f },
        { 400, 0, 0.5f, 0.0f, 0.0f },        // zero height: likewise
    };
    for (const auto& c : cases)
    {
        w.editor->setSize (c.width, c.height);
        const auto t = w.editor->getContent().getTransform();
        EXPECT_FLOAT_EQ (t.mat00, c.scale) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ (t.mat11, c.scale) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ (t.mat02, c.x) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ (t.mat12, c.y) << c.width << "x" << c.height;
        // Only the transform changes; the content's bounds stay at the basic size.
        EXPECT_EQ (w.editor->getContent().getBounds(), juce::Rectangle<int> (0, 0, 690, 250));
    }
}

TEST (EditorLayout, HostChangeOfAdvancedWaitsForTheNextResize)
{
    Window w;
    w.filter->setParameter (LimiterFilter::advancedIndex, 1.0f);
    // After the pending messages are handled, the window keeps its height and the button stays
    // off.
    w.filter->dispatchPendingMessages();
    EXPECT_EQ (w.editor->getHeight(), 250);
    EXPECT_FALSE (w.find<juce::Button> ("AdvancedButton").getToggleState());

    // The next fit uses the advanced view's height of 435.
    w.editor->setSize (690, 217);
    const auto t = w.editor->getContent().getTransform();
    // For 690×217 the height now decides: 217/435 ≈ 0.499 is below 690/690 = 1. The leftover width
    // is then split as x ≈ (690 - 344.2)/2 ≈ 172.9.
    EXPECT_NEAR (t.mat00, 217.0f / 435.0f, 1.0e-6f);
    EXPECT_NEAR (t.mat02, (690.0f - 690.0f * 217.0f / 435.0f) / 2.0f, 1.0e-3f);
}
