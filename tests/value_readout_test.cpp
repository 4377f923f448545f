/*
 * Checks the text each editor slider gives for a value from 0 to 1: caption, converted value and
 * unit. It also checks that the name passed to a slider's constructor is what getName returns.
 */
#include "editor/ValueReadoutSliders.h"

#include <gtest/gtest.h>

namespace
{
TEST (ValueReadout, EachKnobShowsCaptionConvertedValueAndUnit)
{
    ThreshSlider threshold ("Threshold");
    CeilSlider ceiling ("Ceiling");
    LookaheadSlider lookahead ("Lookahead");
    AttackSlider attack ("Attack");
    ReleaseSlider release ("Release");

    // The expected strings must match to the character. Threshold maps 0..1 onto 0..-20 dB (0.5
    // gives -10.0), and look-ahead maps it to 5 ms per unit (0.6 gives 3.0). Release keeps its
    // "Rel :" spacing as given.
    const struct
    {
        juce::Slider& slider;
        double value;
        const char* text;
    } cases[] = {
        { threshold, 0.005, "Thr: -0.1 dB" },
        { threshold, 0.5, "Thr: -10.0 dB" },
        { threshold, 1.0, "Thr: -20.0 dB" },
        { ceiling, 0.005, "Ceiling: -0.1 dB" },
        { ceiling, 0.5, "Ceiling: -10.0 dB" },
        { lookahead, 0.2, "Lookahead: 1.0 ms" },
        { lookahead, 0.6, "Lookahead: 3.0 ms" },
        { lookahead, 1.0, "Lookahead: 5.0 ms" },
        // The compressor's time constants at 44.1 kHz, whatever the host's rate.
        { attack, 0.25, "Att: 0.22 ms" },
        { attack, 0.5, "Att: 2.03 ms" },
        { attack, 0.75, "Att: 19.17 ms" },
        { attack, 1.0, "Att: 180.95 ms" },
        { release, 0.4, "Rel :32.78 ms" },
        { release, 0.5, "Rel :63.91 ms" },
        { release, 0.6, "Rel :124.61 ms" },
        { release, 1.0, "Rel :1801.20 ms" },
    };

    // Each failure names the slider and the value, so a broken row is found without counting.
    for (const auto& c : cases)
        EXPECT_EQ (c.slider.getTextFromValue (c.value), juce::String (c.text))
            << c.slider.getName() << " at " << c.value;
}

// Temporaries suffice, since getName is read before each slider is destroyed.
TEST (ValueReadout, ComponentNameIsPassedToTheSlider)
{
    EXPECT_EQ (ReleaseSlider ("Release").getName(), "Release");
    EXPECT_EQ (ThreshSlider ("Threshold").getName(), "Threshold");
}
} // namespace
