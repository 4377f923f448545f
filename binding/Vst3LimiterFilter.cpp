/*
 * The bypass parameter is reported until the wrapper's first setPlayHead call; after that,
 * getBypassParameter returns null.
 */
#include "binding/Vst3LimiterFilter.h"

juce::AudioProcessorParameter* Vst3LimiterFilter::getBypassParameter() const
{
    return parametersNumbered.load (std::memory_order_relaxed) ? nullptr : LimiterFilter::getBypassParameter();
}

void Vst3LimiterFilter::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    LimiterFilter::setPlayHead (newPlayHead);
    parametersNumbered.store (true, std::memory_order_relaxed);
}
