#include "binding/Lv2LimiterFilter.h"

void Lv2LimiterFilter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    followEnabledPort (false);
    LimiterFilter::processBlock (buffer, midi);
}

void Lv2LimiterFilter::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    followEnabledPort (true);
    LimiterFilter::processBlockBypassed (buffer, midi);
}

void Lv2LimiterFilter::followEnabledPort (bool bypass)
{
    // The port is the host's word on the bypass, also over a restored state
    // that says otherwise.
    if (isHostBypassed() != bypass)
        getParameters()[bypassIndex]->setValueNotifyingHost (bypass ? 1.0f : 0.0f);
}
