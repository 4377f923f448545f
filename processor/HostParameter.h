#pragma once

#include <JuceHeader.h>

class LimiterFilter;

// One of the processor's host parameters as the framework's wrappers see
// it. It holds no value: every read and write goes to the processor's
// index-based interface, so the window, the tests, the renderer and the
// hosts all meet in LimiterFilter::setParameter. The identifier is "p" and
// the index (see parameterTable::identifierOf); VST3 numbers the
// parameters by index.
class HostParameter : public juce::AudioProcessorParameterWithID
{
public:
    HostParameter (LimiterFilter& owner, int tableIndex);

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override { return {}; }
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    bool isAutomatable() const override;
    Category getCategory() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    juce::String getCurrentValueAsText() const override;

private:
    LimiterFilter& processor;
    const int index;
};
