#include "analysis/LoudnessAnalysis.h"
#include "processor/LimiterFilter.h"

// The loudness panel's analysis belongs to the processor, so that its
// integrated loudness survives the window being closed and opened again;
// it is made here, on first use, so that the processor need not know it.
LoudnessAnalysis& LimiterFilter::getLoudnessAnalysis()
{
    if (loudnessAnalysis == nullptr)
        loudnessAnalysis = { new LoudnessAnalysis(), [] (LoudnessAnalysis* analysis) { delete analysis; } };
    return *loudnessAnalysis;
}
