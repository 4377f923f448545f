#pragma once

#include "processor/LimiterFilter.h"

#include <atomic>

// The processor as the VST3 plug-in runs it.
//
// Up to 1.2.5 the processor had no bypass of its own: the framework's VST3
// wrapper made one, numbered it 19, and kept its value in a record of its own
// that it appends to the plug-in's state. The wrapper reads that record back
// only while the processor reports no bypass parameter, and strips it before
// the processor sees the state. So the bypass parameter (19) is reported
// while the wrapper numbers the parameters, which makes it the host's bypass
// under the number projects stored, and not afterwards: the wrapper then
// goes on keeping and restoring its record, now of our parameter, and a
// project saved bypassed by any build opens bypassed. The audio is the same
// either way: the wrapper sends bypassed blocks to processBlockBypassed,
// which fades to the delayed input exactly as processBlock does when the
// parameter is on.
class Vst3LimiterFilter : public LimiterFilter
{
public:
    juce::AudioProcessorParameter* getBypassParameter() const override;
    // The wrapper hands over its play head once, right after it has
    // numbered the parameters.
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

protected:
    // The wrapper restored its record just before the state: a state that
    // carries no bypass of ours keeps what the record said.
    bool keepsBypassWithoutStoredOne() const noexcept override { return true; }

private:
    std::atomic<bool> parametersNumbered { false };
};
