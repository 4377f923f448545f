#pragma once

#include "processor/LimiterFilter.h"

// The processor as the LV2 plug-in runs it.
//
// An LV2 host bypasses a plug-in through its "enabled" port. Given a bypass
// parameter, the framework's LV2 wrapper copies that port into it before
// every block, with a change notice each time: the plug-in would announce
// Bypass (19) to the host in every block, changed or not (Ardour logs a
// warning for each, as the parameter is not one a host may write). So the
// processor reports no bypass parameter here: the wrapper sends enabled
// blocks to processBlock and bypassed ones to processBlockBypassed, and
// Bypass follows the port, announced only when it changes. The audio is the
// same either way: both paths fade to and from the delayed input alike.
class Lv2LimiterFilter : public LimiterFilter
{
public:
    juce::AudioProcessorParameter* getBypassParameter() const override { return nullptr; }

    using LimiterFilter::processBlock;
    using LimiterFilter::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    void followEnabledPort (bool bypass);
};
