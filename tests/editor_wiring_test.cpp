// What the window's controls write to the processor and tell the host, and
// how the window follows changes that come from the host.

#include "editor_test_support.h"

using editortest::pumpMessages;
using editortest::Window;

namespace
{
// Notifies the slider's listeners synchronously, so the processor has taken the value before the
// next line runs.
void turn (juce::Slider& knob, double value) { knob.setValue (value, juce::sendNotificationSync); }
// Sets the given state rather than flipping it, so a case can say exactly which way a switch ends
// up.
void toggle (juce::Button& button, bool on) { button.setToggleState (on, juce::sendNotificationSync); }

// A mouse drag on a knob, as the framework delivers it.
void drag (juce::Slider& knob, float dy)
{
    // The events are built by hand and handed straight to the knob's mouse handlers; nothing goes
    // through the system's event queue.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto start = knob.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    // Every event shares one timestamp and the same mouse-down position, `start`, so the slider
    // sees one continuous drag from the knob's centre.
    const auto event = [&] (juce::Point<float> at, bool dragged)
    {
        // The left button is held in every event, or the slider would treat the moves as hovering;
        // the knob is both the event component and the originator, with a click count of one.
        return juce::MouseEvent (source, at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &knob, &knob, now, start, now, 1, dragged);
    };
    // The press at the centre is what opens the host gesture checked below.
    knob.mouseDown (event (start, false));
    // Four equal moves, e.g. dy = -40 gives offsets of -10, -20, -30 and -40 pixels.
    for (int step = 1; step <= 4; ++step)
        knob.mouseDrag (event (start + juce::Point<float> (0.0f, dy * (float) step / 4.0f), true));
    // Release at the last position, which closes the gesture.
    knob.mouseUp (event (start + juce::Point<float> (0.0f, dy), true));
}
}

TEST (EditorWiring, EachKnobWritesItsParameterInsideAGesture)
{
    // Auto-gain starts off, so moving the threshold does not also change the gain (as checked at
    // 832-833).
    Window w ({ { LimiterFilter::autoGainIndex, 0.0f } });
    w.listenAsHost();
    // Every knob starts at the bottom of its range.
    for (int index : { 0, 13, 14, 15 })
        w.filter->setParameter (index, 0.0f);
    // Lets the knobs pick up the writes above before any drag starts from them.
    w.filter->dispatchPendingMessages();
    struct Case { const char* name; int index; };
    // Each knob's name paired with the parameter index it must write.
    const Case cases[] = { { "Threshold", 0 }, { "Lookahead", 18 }, { "Attack", 13 }, { "Release", 14 }, { "Ceiling", 15 } };
    for (const auto& c : cases)
    {
        auto& knob = w.find<juce::Slider> (c.name);
        // Cleared per knob, so the checks below see only this drag's events.
        w.host.events.clear();
        drag (knob, -40.0f);   // upwards turns the knob up

        // The drag must actually move the knob, by more than a hundredth of its range.
        EXPECT_GT (knob.getValue(), knob.getMinimum() + 0.01) << c.name;
        // Exact equality: the processor holds the float of the knob's double.
        EXPECT_EQ (w.filter->getParameter (c.index), (float) knob.getValue()) << c.name;
        // At least a begin, a value and an end.
        ASSERT_GE (w.host.events.size(), 3u) << c.name;
        EXPECT_EQ (w.host.events.front().kind, 'b');
        EXPECT_EQ (w.host.events.front().index, c.index) << c.name;
        EXPECT_EQ (w.host.events[1].kind, 'v');
        EXPECT_EQ (w.host.events[1].index, c.index) << c.name;
        EXPECT_EQ (w.host.events.back().kind, 'e');
        EXPECT_EQ (w.host.events.back().index, c.index) << c.name;
    }
}

TEST (EditorWiring, ThresholdAndCeilingDriveTheGain)
{
    {
        // Auto-gain on: gain makes up the threshold and puts peaks at the ceiling.
        Window w;
        w.listenAsHost();
        turn (w.find<juce::Slider> ("Threshold"), 0.5);
        // Auto-gain sets the gain to (threshold - ceiling + 0.5) / 1.5, with 0.005 the starting
        // ceiling: (0.5 - 0.005 + 0.5) / 1.5 = 0.66333.
        EXPECT_NEAR (w.filter->getParameter (LimiterFilter::gainIndex), (0.5 - 0.005 + 0.5) / 1.5, 1.0e-6);
        // The gain write reaches the host only when pending changes are announced, so each turn
        // adds exactly one write.
        w.filter->announcePendingChanges();
        EXPECT_EQ (w.host.valueWritesTo (LimiterFilter::gainIndex), 1);

        turn (w.find<juce::Slider> ("Ceiling"), 0.1);
        // With the ceiling at 0.1: (0.5 - 0.1 + 0.5) / 1.5 = 0.6.
        EXPECT_NEAR (w.filter->getParameter (LimiterFilter::gainIndex), (0.5 - 0.1 + 0.5) / 1.5, 1.0e-6);
        w.filter->announcePendingChanges();
        EXPECT_EQ (w.host.valueWritesTo (LimiterFilter::gainIndex), 2);
    }
    {
        // Auto-gain off: the ceiling still moves the gain, the threshold does not.
        Window w ({ { LimiterFilter::autoGainIndex, 0.0f }, { LimiterFilter::gainIndex, 0.9f } });
        // Clears the announcements left over from the construction writes.
        w.filter->announcePendingChanges();
        turn (w.find<juce::Slider> ("Threshold"), 0.5);
        // Exact: with auto-gain off the threshold leaves the gain untouched.
        EXPECT_EQ (w.filter->getParameter (LimiterFilter::gainIndex), 0.9f);
        turn (w.find<juce::Slider> ("Ceiling"), 0.1);
        EXPECT_NEAR (w.filter->getParameter (LimiterFilter::gainIndex), 0.26667f, 1.0e-5f);
        turn (w.find<juce::Slider> ("Attack"), 0.3);
        // A knob other than threshold or ceiling leaves the gain where the ceiling put it.
        EXPECT_NEAR (w.filter->getParameter (LimiterFilter::gainIndex), 0.26667f, 1.0e-5f);
    }
}

// The knobs and host automation go through the same rule in the processor,
// so a knob and a host writing the same value give the same gain, to the bit.
TEST (EditorWiring, KnobsAndHostAutomationSetTheSameGain)
{
    struct Case { const char* knob; int index; double value; };
    const Case cases[] = { { "Threshold", 0, 0.503 }, { "Threshold", 0, 0.777 }, { "Threshold", 0, 0.999 },
                           { "Ceiling", 15, 0.123 }, { "Ceiling", 15, 0.5 } };
    for (bool autoGainOn : { true, false })
        for (const auto& c : cases)
        {
            Window w ({ { LimiterFilter::autoGainIndex, autoGainOn ? 1.0f : 0.0f } });
            // A second processor with no window receives the same value the way host automation
            // would.
            LimiterFilter automated;
            automated.setParameter (LimiterFilter::autoGainIndex, autoGainOn ? 1.0f : 0.0f);

            auto& knob = w.find<juce::Slider> (c.knob);
            turn (knob, c.value);
            // The knob's own value, after any snapping the slider does, is cast to float so both
            // processors get the same input.
            automated.setParameter (c.index, (float) knob.getValue());
            // EXPECT_EQ, not a tolerance: both paths must give an identical float.
            EXPECT_EQ (w.filter->getParameter (LimiterFilter::gainIndex), automated.getParameter (LimiterFilter::gainIndex))
                << c.knob << " " << c.value << (autoGainOn ? " auto-gain on" : " auto-gain off");
        }
}

TEST (EditorWiring, AutoGainButtonSetsTheGainAndTellsTheHost)
{
    Window w ({ { LimiterFilter::thresholdIndex, 0.4f }, { LimiterFilter::ceilingIndex, 0.1f } });
    // Flushes the announcements from the initial writes before listening, so the counts below
    // start at zero.
    w.filter->announcePendingChanges();
    w.listenAsHost();
    auto& autoGain = w.find<juce::Button> ("AutoGainButton");

    toggle (autoGain, false);
    EXPECT_EQ (w.filter->getParameter (LimiterFilter::autoGainIndex), 0.0f);
    EXPECT_EQ (w.filter->getParameter (LimiterFilter::gainIndex), 0.33333334f);
    w.filter->announcePendingChanges();
    EXPECT_EQ (w.host.valueWritesTo (LimiterFilter::gainIndex), 1);

    toggle (autoGain, true);
    EXPECT_EQ (w.filter->getParameter (LimiterFilter::autoGainIndex), 1.0f);
    // The expected value is computed exactly as the processor must: the float difference is
    // widened to double, giving (0.3 + 0.5) / 1.5, about 0.5333, then narrowed back to float.
    EXPECT_EQ (w.filter->getParameter (LimiterFilter::gainIndex), (float) (((double) (0.4f - 0.1f) + 0.5) / 1.5));
    w.filter->announcePendingChanges();
    EXPECT_EQ (w.host.valueWritesTo (LimiterFilter::gainIndex), 2);
    // The last event is the gain write, carrying the final value.
    EXPECT_EQ (w.host.events.back().value, w.filter->getParameter (LimiterFilter::gainIndex));
    // One auto-gain write for each toggle.
    EXPECT_EQ (w.host.valueWritesTo (LimiterFilter::autoGainIndex), 2);
}

TEST (EditorWiring, ButtonsWriteFlags)
{
    Window w;
    struct Case { const char* name; int index; };
    for (const auto& c : { Case { "StereolinkButton", 17 }, Case { "AdvancedButton", 16 }, Case { "AutoGainButton", 7 } })
    {
        auto& button = w.find<juce::Button> (c.name);
        toggle (button, true);
        // Switches write exactly 1 or 0, with no values in between.
        EXPECT_EQ (w.filter->getParameter (c.index), 1.0f) << c.name;
        toggle (button, false);
        EXPECT_EQ (w.filter->getParameter (c.index), 0.0f) << c.name;
    }
}

TEST (EditorWiring, TruePeakButtonSwitchesTheModeAndFollowsALoadedState)
{
    Window w;
    w.listenAsHost();
    auto& button = w.find<juce::TextButton> ("TruePeakButton");
    EXPECT_FALSE (button.getToggleState());
    // The button records its parameter index in the "parameter" property.
    EXPECT_EQ ((int) button.getProperties()["parameter"], (int) LimiterFilter::truePeakIndex);

    // Parameter 20, written as the other switches are and told to the host;
    // nothing else moves.
    const float threshold = w.filter->getParameter (LimiterFilter::thresholdIndex);
    toggle (button, true);
    EXPECT_TRUE (w.filter->isTruePeak());
    EXPECT_EQ (w.filter->getParameter (LimiterFilter::thresholdIndex), threshold);
    EXPECT_EQ (w.host.valueWritesTo (LimiterFilter::truePeakIndex), 1);
    toggle (button, false);
    EXPECT_FALSE (w.filter->isTruePeak());

    // The host's automation of it shows on the button.
    w.filter->setParameter (LimiterFilter::truePeakIndex, 1.0f);
    // Called directly, so the window polls the processor without waiting for its timer to fire.
    w.editor->timerCallback();
    EXPECT_TRUE (button.getToggleState());
    w.filter->setParameter (LimiterFilter::truePeakIndex, 0.0f);
    w.editor->timerCallback();
    EXPECT_FALSE (button.getToggleState());

    // A state loaded while the window is open shows on the button.
    LimiterFilter other;
    other.setTruePeak (true);
    juce::MemoryBlock state;
    other.getStateInformation (state);
    w.filter->setStateInformation (state.getData(), (int) state.getSize());
    // The window sees the loaded state only once the pending messages have been dispatched.
    w.filter->dispatchPendingMessages();
    EXPECT_TRUE (button.getToggleState());
}

TEST (EditorWiring, AdvancedButtonResizesTheWindow)
{
    Window w;
    auto& advanced = w.find<juce::Button> ("AdvancedButton");
    toggle (advanced, true);
    // The advanced view is 435 high and keeps the 690 width.
    EXPECT_EQ (w.editor->getBounds().getHeight(), 435);
    EXPECT_EQ (w.editor->getWidth(), 690);
    EXPECT_EQ (w.editor->getContent().getBounds(), juce::Rectangle<int> (0, 0, 690, 435));
    // At this size the content is not scaled.
    EXPECT_TRUE (w.editor->getContent().getTransform().isIdentity());
    // The ceiling knob sits inside the advanced content.
    EXPECT_TRUE (w.editor->getContent().getLocalBounds().contains (w.find ("Ceiling").getBounds()));

    toggle (advanced, false);
    EXPECT_EQ (w.editor->getHeight(), 250);
    EXPECT_EQ (w.editor->getContent().getBounds(), juce::Rectangle<int> (0, 0, 690, 250));
}

TEST (EditorWiring, DitherMenuNormalisesTheStoredValueOnOpening)
{
    struct Case { float stored; int selectedId; float normalised; };
    // Each id is written back as id / 9.9, e.g. stored 0.25 selects id 2, which is written as 2 /
    // 9.9 = 0.2020202.
    const Case cases[] = {
        { 0.25f, 2, 0.2020202f },     // "16 bit"
        { 0.0f, 0, 0.0f },            // nothing selected
        { 0.7f, 0, 0.0f },            // beyond the list: nothing selected, written as 0
        { 0.6060606f, 6, 0.6060606f },
        { 0.1010101f, 1, 0.1010101f },
    };
    for (const auto& c : cases)
    {
        Window w ({ { LimiterFilter::ditherIndex, c.stored } });
        auto& menu = w.find<juce::ComboBox> ("DitherMenu");
        EXPECT_EQ (menu.getSelectedId(), c.selectedId) << c.stored;
        // The normalising write arrives through the message loop, so the loop must run before the
        // parameter is read.
        pumpMessages (50);
        EXPECT_FLOAT_EQ (w.filter->getParameter (LimiterFilter::ditherIndex), c.normalised) << c.stored;
    }
}

TEST (EditorWiring, EveryDitherChoiceSurvivesTheRoundTrip)
{
    Window w;
    pumpMessages (20);
    auto& menu = w.find<juce::ComboBox> ("DitherMenu");
    for (int id = 1; id <= 6; ++id)
    {
        menu.setSelectedId (id, juce::sendNotificationSync);
        const float written = w.filter->getParameter (LimiterFilter::ditherIndex);
        EXPECT_EQ (written, (float) (id / 9.9)) << id;
        // Times ten and truncated, the written value gives back its id, e.g. 0.2020202 gives 2.02,
        // then 2.
        EXPECT_EQ ((int) (written * 10.0f), id);
    }
}

TEST (EditorWiring, KnobsFollowHostAutomationButButtonsAndMenuDoNot)
{
    Window w;
    pumpMessages (20);   // let the menu's opening write go by
    w.listenAsHost();

    struct Case { int index; const char* name; float value; };
    const Case knobs[] = { { 0, "Threshold", 0.6f }, { 15, "Ceiling", 0.2f }, { 13, "Attack", 0.8f },
                           { 14, "Release", 0.9f }, { 18, "Lookahead", 0.5f } };
    for (const auto& c : knobs)
        w.filter->setParameter (c.index, c.value);
    // The host switches auto-gain and stereo link off and moves dither to another choice; the
    // checks below expect the buttons still on and the menu still on id 1.
    w.filter->setParameter (LimiterFilter::autoGainIndex, 0.0f);
    w.filter->setParameter (LimiterFilter::stereoLinkIndex, 0.0f);
    w.filter->setParameter (LimiterFilter::ditherIndex, 0.5050505f);
    // Delivers the host writes to the window before the checks.
    w.filter->dispatchPendingMessages();

    for (const auto& c : knobs)
        EXPECT_NEAR (w.find<juce::Slider> (c.name).getValue(), c.value, 1.0e-7) << c.name;
    EXPECT_TRUE (w.find<juce::Button> ("AutoGainButton").getToggleState());
    EXPECT_TRUE (w.find<juce::Button> ("StereolinkButton").getToggleState());
    EXPECT_EQ (w.find<juce::ComboBox> ("DitherMenu").getSelectedId(), 1);
    // Gives any write-back from the window time to reach the host before the events are examined.
    pumpMessages (20);
    // The processor announces the gain it set from the threshold and the
    // ceiling; the window itself writes nothing back.
    for (const auto& e : w.host.events)
        EXPECT_EQ (e.index, LimiterFilter::gainIndex) << e.kind;
}
