#include <JuceHeader.h>
#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Change messages, timers and components need the framework's message
    // manager; the test thread plays the message thread.
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
