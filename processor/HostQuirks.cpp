/*
 * Decides once per process whether the host is Ardour, by its reported type or its program's path.
 */
#include "processor/HostQuirks.h"

#include <JuceHeader.h>

namespace hostQuirks
{
bool hostIsArdour()
{
    static const bool ardour = juce::PluginHostType().isArdour()
        || juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName().containsIgnoreCase ("ardour");
    return ardour;
}
} // namespace hostQuirks
