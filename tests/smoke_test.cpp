/*
 * Creates the plugin through its factory function and checks that it reports the name "Veltrane".
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
TEST (Smoke, Creates) { std::unique_ptr<juce::AudioProcessor> p (createPluginFilter()); EXPECT_EQ (p->getName(), "Veltrane"); }
