/*
 * Forwards each host query to the processor by table index. The value, the default and the current
 * text come from the processor, while names, switch flags, categories and the text of values other
 * than the current one come from the parameter table. Writes go only through the processor's
 * setParameter, so the host's value is never cached here.
 */
#include "processor/HostParameter.h"
#include "processor/LimiterFilter.h"
#include "processor/ParameterTable.h"

// The processor's index-based calls used below are deprecated in the framework; the warnings stay
// silenced up to the file's end.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

HostParameter::HostParameter (LimiterFilter& owner, int tableIndex)
    : juce::AudioProcessorParameterWithID (juce::ParameterID (parameterTable::identifierOf (tableIndex)),
                                           parameterTable::nameOf (tableIndex)),
      processor (owner),
      index (tableIndex)
{
}

float HostParameter::getValue() const { return processor.getParameter (index); }
void HostParameter::setValue (float newValue) { processor.setParameter (index, newValue); }
float HostParameter::getDefaultValue() const { return processor.getParameterDefaultValue (index); }

juce::String HostParameter::getName (int maximumStringLength) const
{
    // substring clamps its end, so a host limit longer than the name returns the whole name.
    return juce::String (parameterTable::nameOf (index)).substring (0, maximumStringLength);
}

// The switches have two steps; the table's values stay continuous to hosts,
// as they always were (its flags included).
int HostParameter::getNumSteps() const
{
    return parameterTable::isSwitch (index) ? 2 : juce::AudioProcessor::getDefaultNumParameterSteps();
}

bool HostParameter::isDiscrete() const { return parameterTable::isSwitch (index); }
bool HostParameter::isBoolean() const { return parameterTable::isSwitch (index); }
bool HostParameter::isAutomatable() const { return parameterTable::isAutomatable (index); }
HostParameter::Category HostParameter::getCategory() const { return parameterTable::categoryOf (index); }

juce::String HostParameter::getText (float normalisedValue, int maximumStringLength) const
{
    // The level texts come from what the meters measured, whatever value a
    // host's copy of them holds.
    const bool measured = index == parameterTable::rmsLeftIndex || index == parameterTable::rmsRightIndex;
    // A host asking for the value it already holds gets the processor's live text; any other value
    // is formatted by the table. For example, with the threshold at 0.5, asking for 0.5 reads the
    // processor and asking for 0.4 asks the table.
    const auto text = measured || normalisedValue == getValue() ? processor.getParameterText (index)
                                                                : parameterTable::textFor (index, normalisedValue);
    return text.substring (0, maximumStringLength);
}

float HostParameter::getValueForText (const juce::String& text) const
{
    return parameterTable::valueForText (index, text, getValue());
}

juce::String HostParameter::getCurrentValueAsText() const
{
    return processor.getParameterText (index);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
