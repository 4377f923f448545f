// The window's presets, A/B compare, undo and redo, and the knobs' typing,
// double-click and fine adjustment.

#include "editor_test_support.h"

#include "presets/UserPresets.h"
#include "processor/FactoryPresets.h"

#include <cstdlib>

using editortest::Window;

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
void turn (juce::Slider& knob, double value) { knob.setValue (value, juce::sendNotificationSync); }
void click (juce::Button& button) { button.setToggleState (! button.getToggleState(), juce::sendNotificationSync); }
void press (juce::Button& button) { button.triggerClick(); editortest::pumpMessages (5); }

// A drag on a knob as the framework delivers it, with the modifiers given.
void drag (juce::Slider& knob, float dy, juce::ModifierKeys mods = {})
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto start = knob.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const auto held = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
    const auto event = [&] (juce::Point<float> at, bool dragged)
    {
        return juce::MouseEvent (source, at, held, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob, &knob, now, start, now, 1, dragged);
    };
    knob.mouseDown (event (start, false));
    for (int step = 1; step <= 4; ++step)
        knob.mouseDrag (event (start + juce::Point<float> (0.0f, dy * (float) step / 4.0f), true));
    knob.mouseUp (event (start + juce::Point<float> (0.0f, dy), true));
}

// Every stored setting moved through the window's own controls, one step
// each: the five knobs (a drag, typing), the three switches and True Peak,
// the dither menu.
void changeEverythingInTheWindow (Window& w)
{
    drag (w.find<juce::Slider> ("Threshold"), -60.0f);
    turn (w.find<juce::Slider> ("Ceiling"), 0.1);
    turn (w.find<juce::Slider> ("Attack"), 0.8);
    turn (w.find<juce::Slider> ("Release"), 0.45);
    turn (w.find<juce::Slider> ("Lookahead"), 0.7);
    click (w.find<juce::TextButton> ("AutoGainButton"));
    click (w.find<juce::TextButton> ("StereolinkButton"));
    click (w.find<juce::TextButton> ("TruePeakButton"));
    click (w.find<juce::TextButton> ("AdvancedButton"));
    w.find<juce::ComboBox> ("DitherMenu").setSelectedId (4, juce::sendNotificationSync);
}

// A fresh folder for the user's presets, for the test's length.
struct PresetFolder
{
    PresetFolder()
    {
        const char* old = std::getenv ("XDG_CONFIG_HOME");
        saved = old != nullptr ? juce::String (old) : juce::String();
        hadOne = old != nullptr;
        setenv ("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8(), 1);
        home.createDirectory();
    }
    ~PresetFolder()
    {
        if (hadOne)
            setenv ("XDG_CONFIG_HOME", saved.toRawUTF8(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");
        home.deleteRecursively();
    }
    juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("veltrane-presets", "");
    juce::String saved;
    bool hadOne = false;
};
} // namespace

TEST (EditorHistory, UndoAndRedoRoundTripEverySetting)
{
    Window w;
    const auto fresh = w.filter->getSettings();
    changeEverythingInTheWindow (w);
    const auto changed = w.filter->getSettings();
    for (int index : StoredSettings::storedParameters)
        // No control writes 2, 3, 11 and 12; the gain is back at 0 dB with
        // auto-gain off.
        if (index != 1 && index != 2 && index != 3 && index != 11 && index != 12)
        {
            EXPECT_NE (changed.values[(size_t) index], fresh.values[(size_t) index]) << index;
        }
    EXPECT_TRUE (changed.truePeak);

    // One step per control: ten back is where the window started, buttons,
    // menu and window size included; Ctrl+Z does the same as the button.
    auto& undoButton = w.find<juce::TextButton> ("UndoButton");
    for (int step = 0; step < 9; ++step)
        press (undoButton);
    EXPECT_NE (w.filter->getSettings(), fresh);
    EXPECT_TRUE (w.editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 'z')));
    EXPECT_EQ (w.filter->getSettings(), fresh);
    EXPECT_FALSE (undoButton.isEnabled());
    EXPECT_TRUE (w.find<juce::TextButton> ("AutoGainButton").getToggleState());
    EXPECT_EQ (w.find<juce::ComboBox> ("DitherMenu").getSelectedId(), 1);
    EXPECT_EQ (w.editor->getHeight(), LimiterEditorComponent::compactHeight);

    for (int step = 0; step < 9; ++step)
        w.editor->redo();
    EXPECT_TRUE (w.editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 'Z')));
    EXPECT_EQ (w.filter->getSettings(), changed);
    EXPECT_FALSE (w.find<juce::TextButton> ("RedoButton").isEnabled());
    EXPECT_EQ (w.editor->getHeight(), LimiterEditorComponent::advancedHeight);

    // Something new after an undo forgets what was undone.
    w.editor->undo();
    turn (w.find<juce::Slider> ("Threshold"), 0.9);
    EXPECT_FALSE (w.find<juce::TextButton> ("RedoButton").isEnabled());
}

TEST (EditorHistory, HostAutomationIsNoStep)
{
    Window w;
    turn (w.find<juce::Slider> ("Threshold"), 0.3);
    w.filter->setParameter (LimiterFilter::attackIndex, 0.9f);   // the host's
    w.editor->undo();
    EXPECT_EQ (w.filter->getParameter (LimiterFilter::thresholdIndex), 0.005f);
    EXPECT_FALSE (w.find<juce::TextButton> ("UndoButton").isEnabled());
}

TEST (EditorCompare, SlotsRoundTripEverySettingAndTravelWithTheProject)
{
    Window w;
    auto& ab = w.find<juce::TextButton> ("CompareButton");
    changeEverythingInTheWindow (w);
    const auto a = w.filter->getSettings();

    // B starts as a copy of A, then takes its own settings.
    press (ab);
    EXPECT_EQ (ab.getButtonText(), "B");
    EXPECT_EQ (w.filter->getSettings(), a);
    w.editor->loadFactoryPreset (factoryPresets::find ("Drum Bus"));
    turn (w.find<juce::Slider> ("Release"), 0.95);
    const auto b = w.filter->getSettings();
    ASSERT_NE (a, b);

    press (ab);
    EXPECT_EQ (w.filter->getSettings(), a);
    press (ab);
    EXPECT_EQ (w.filter->getSettings(), b);

    // Saved and reopened on B, with A kept.
    juce::MemoryBlock project;
    w.filter->getStateInformation (project);
    Window reopened;
    reopened.filter->setStateInformation (project.getData(), (int) project.getSize());
    reopened.editor.reset (dynamic_cast<LimiterEditorComponent*> (reopened.filter->createEditor()));
    EXPECT_EQ (reopened.filter->getSettings(), b);
    EXPECT_EQ (reopened.find<juce::TextButton> ("CompareButton").getButtonText(), "B");
    press (reopened.find<juce::TextButton> ("CompareButton"));
    EXPECT_EQ (reopened.filter->getSettings(), a);

    // An A/B switch is a step: undone, B is live again.
    reopened.editor->undo();
    EXPECT_EQ (reopened.filter->getSettings(), b);

    // Copy puts the live settings into the other slot.
    press (reopened.find<juce::TextButton> ("CopyButton"));
    press (reopened.find<juce::TextButton> ("CompareButton"));
    EXPECT_EQ (reopened.filter->getSettings(), b);
}

TEST (EditorPresets, FactoryPresetsMoveEveryControl)
{
    Window w;
    const int streaming = factoryPresets::find ("Streaming -14 LUFS / -1 dBTP");
    ASSERT_GE (streaming, 0);
    w.editor->loadFactoryPreset (streaming);
    EXPECT_EQ (w.filter->getSettings(), factoryPresets::settingsOf (streaming, w.filter->getFreshSettings()));
    EXPECT_TRUE (w.find<juce::TextButton> ("TruePeakButton").getToggleState());
    EXPECT_DOUBLE_EQ (w.find<juce::Slider> ("Ceiling").getValue(), 0.05);
    EXPECT_EQ (w.find<juce::TextButton> ("PresetButton").getButtonText(), "Streaming -14 LUFS / -1 dBTP");
    turn (w.find<juce::Slider> ("Threshold"), 0.4);
    EXPECT_EQ (w.find<juce::TextButton> ("PresetButton").getButtonText(), "Streaming -14 LUFS / -1 dBTP *");
    w.editor->undo();
    w.editor->undo();
    EXPECT_EQ (w.filter->getSettings(), w.filter->getFreshSettings());
}

TEST (EditorPresets, UserPresetsAreSavedLoadedRenamedAndDeleted)
{
    PresetFolder folder;
    Window w;
    changeEverythingInTheWindow (w);
    const auto mine = w.filter->getSettings();
    ASSERT_TRUE (w.editor->saveUserPreset ("My Master"));
    EXPECT_TRUE (folder.home.getChildFile ("Veltrane/presets/My Master.xml").existsAsFile());
    EXPECT_EQ (userPresets::names(), juce::StringArray { "My Master" });
    // A readable file in the state's own format.
    const auto text = userPresets::fileFor ("My Master").loadFileAsString();
    EXPECT_TRUE (text.contains ("<MYPLUGINSETTINGS")) << text;
    EXPECT_TRUE (text.contains ("TruePeak=\"1.0\"")) << text;

    w.editor->loadFactoryPreset (0);
    EXPECT_EQ (w.filter->getSettings(), w.filter->getFreshSettings());
    ASSERT_TRUE (w.editor->loadUserPreset ("My Master"));
    EXPECT_EQ (w.filter->getSettings(), mine);
    EXPECT_EQ (w.editor->getPresetName(), "My Master");

    EXPECT_FALSE (w.editor->saveUserPreset ("Default"));      // a factory preset's name
    EXPECT_FALSE (w.editor->saveUserPreset ("../escape"));
    EXPECT_FALSE (w.editor->renameUserPreset ("My Master", ""));
    ASSERT_TRUE (w.editor->renameUserPreset ("My Master", "Loud One"));
    EXPECT_EQ (w.editor->getPresetName(), "Loud One");
    EXPECT_EQ (userPresets::names(), juce::StringArray { "Loud One" });
    ASSERT_TRUE (w.editor->deleteUserPreset ("Loud One"));
    EXPECT_TRUE (userPresets::names().isEmpty());
    EXPECT_FALSE (w.editor->loadUserPreset ("Loud One"));
    EXPECT_EQ (w.filter->getSettings(), mine);
}

// What the value boxes take: the number in the unit they show, with or
// without the caption and the unit.
TEST (EditorKnobs, ValueBoxesTakeTypedValuesInTheirUnit)
{
    Window w;
    struct Case { const char* knob; const char* typed; double value; double tolerance; };
    const Case cases[] = {
        { "Threshold", "-6", 0.3, 1e-9 },          { "Threshold", "Thr: -10.0 dB", 0.5, 1e-9 },
        { "Threshold", "6 dB", 0.3, 1e-9 },        { "Ceiling", "-1", 0.05, 1e-9 },
        { "Lookahead", "3 ms", 0.6, 1e-9 },        { "Lookahead", "Lookahead: 2.5 ms", 0.5, 1e-9 },
        { "Attack", "Att: 2.03 ms", 0.5, 2e-3 },   { "Release", "124.61", 0.6, 2e-3 },
    };
    for (const auto& c : cases)
    {
        auto& knob = w.find<juce::Slider> (c.knob);
        EXPECT_NEAR (knob.getValueFromText (c.typed), c.value, c.tolerance) << c.knob << " '" << c.typed << "'";
    }
    // Typing nothing numeric leaves the knob where it is.
    auto& threshold = w.find<juce::Slider> ("Threshold");
    turn (threshold, 0.42);
    EXPECT_EQ (threshold.getValueFromText ("loud"), threshold.getValue());
    // The round trip through what a box shows lands on the same value.
    for (const char* name : { "Threshold", "Ceiling", "Lookahead", "Attack", "Release" })
    {
        auto& knob = w.find<juce::Slider> (name);
        EXPECT_NEAR (knob.getValueFromText (knob.getTextFromValue (knob.getValue())), knob.getValue(), 0.006) << name;
    }
}

TEST (EditorKnobs, DoubleClickReturnsToTheDefaultAndShiftDragIsFine)
{
    Window w;
    for (const char* name : { "Threshold", "Ceiling", "Lookahead", "Attack", "Release" })
    {
        auto& knob = w.find<juce::Slider> (name);
        const int index = (int) knob.getProperties()["parameter"];
        EXPECT_TRUE (knob.isDoubleClickReturnEnabled()) << name;
        EXPECT_EQ ((float) knob.getDoubleClickReturnValue(), w.filter->getParameterDefaultValue (index)) << name;
    }

    auto& knob = w.find<juce::Slider> ("Lookahead");
    turn (knob, 0.5);
    drag (knob, -20.0f);
    const double coarse = knob.getValue() - 0.5;
    turn (knob, 0.5);
    drag (knob, -20.0f, juce::ModifierKeys::shiftModifier);
    const double fine = knob.getValue() - 0.5;
    EXPECT_GT (coarse, 0.0);
    EXPECT_NEAR (fine, coarse / 10.0, 0.002);
    EXPECT_EQ (w.filter->getParameter (LimiterFilter::lookaheadIndex), (float) knob.getValue());
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

// Choosing a delivery target offers its true-peak ceiling, and the panel
// flags a peak over the target's maximum even where the limiter's ceiling
// lets it through.
TEST (EditorLoudnessTarget, ATargetsCeilingIsOfferedAndItsOversFlagged)
{
    Window w;
    w.filter->prepareToPlay (48000.0, 480);
    click (w.find<juce::TextButton> ("LoudnessButton"));
    auto& panel = w.editor->getLoudnessPanel();

    // Loud enough to sit on the -0.1 dB ceiling, sample peaks held.
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    for (int b = 0; b < 300; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 480; ++i)
                block.setSample (c, i, 1.5f * std::sin (0.21f * (float) (b * 480 + i) + 0.3f * (float) c));
        w.filter->processBlock (block, midi);
    }
    ASSERT_TRUE (panel.onTargetChosen != nullptr);
    panel.onTargetChosen (1);   // -14 Streaming, -1 dBTP
    w.editor->timerCallback();
    EXPECT_EQ (panel.getRow (4).colour, juce::Colour (0xffff5040)) << panel.getRow (4).value;
    EXPECT_TRUE (panel.getRow (5).value.contains (">")) << panel.getRow (5).value;

    // Accepted, the offer sets -1 dB and True Peak in one step.
    ASSERT_TRUE (w.editor->pendingOffer != nullptr);
    w.editor->pendingOffer();
    EXPECT_FLOAT_EQ (w.filter->getParameter (LimiterFilter::ceilingIndex), 0.05f);
    EXPECT_TRUE (w.filter->isTruePeak());
    EXPECT_TRUE (w.find<juce::TextButton> ("TruePeakButton").getToggleState());
    w.editor->undo();
    EXPECT_EQ (w.filter->getSettings(), w.filter->getFreshSettings());
}
