#include "binding/DesktopScale.h"
#include "binding/Lv2LimiterFilter.h"
#include "binding/StandaloneSignals.h"
#include "binding/Vst3LimiterFilter.h"

// The framework's wrappers make their processor here, one per instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    const auto format = juce::PluginHostType::getPluginLoadedAs();
    if (format == juce::AudioProcessor::wrapperType_Standalone)
    {
        quitCleanlyOnSignals();
        // Before the app's window is laid out.
        followDesktopScale();
    }
    if (format == juce::AudioProcessor::wrapperType_VST3)
        return new Vst3LimiterFilter();
    if (format == juce::AudioProcessor::wrapperType_LV2)
        return new Lv2LimiterFilter();
    return new LimiterFilter();
}
