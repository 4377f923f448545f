#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <cmath>
#include <limits>

// The delivery targets the loudness panel can draw on its history: the
// renderer's named targets (veltrane-render --target), under the same names,
// and "off". A test keeps the two lists the same.
struct PanelTarget
{
    const char* name;    // as stored in the state block and on the renderer's command line
    const char* label;   // as the panel's menu shows it
    double lufs;         // NaN for "off"
    double ceilingDbtp;  // the delivery's true-peak maximum; NaN for "off"
};

inline constexpr PanelTarget panelTargets[] = {
    { "off", "No target", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN() },
    { "streaming", "-14 Streaming", -14.0, -1.0 },
    { "podcast", "-16 Podcast", -16.0, -1.0 },
    { "broadcast", "-23 Broadcast", -23.0, -1.0 },
    { "broadcast-us", "-24 Broadcast US", -24.0, -2.0 },
};
inline constexpr int numPanelTargets = (int) (sizeof (panelTargets) / sizeof (panelTargets[0]));

// What the window's loudness panel keeps between sessions: whether it is
// open and which target it shows. It travels in the state block as a child
// element of its own, not as host parameters (a parameter added after the
// last would take the VST3 bypass's number); a state without it (any state
// saved before the panel existed) loads with the panel closed and no target.
// Any thread: the values are relaxed atomics.
class PanelSettings
{
public:
    static constexpr const char* tag = "LOUDNESSPANEL";

    bool isOpen() const noexcept { return open.load (std::memory_order_relaxed); }
    void setOpen (bool shouldBeOpen) noexcept { open.store (shouldBeOpen, std::memory_order_relaxed); }

    // An index into panelTargets; anything out of range reads as "off".
    int getTarget() const noexcept
    {
        const int t = target.load (std::memory_order_relaxed);
        return t >= 0 && t < numPanelTargets ? t : 0;
    }
    void setTarget (int index) noexcept { target.store (index >= 0 && index < numPanelTargets ? index : 0, std::memory_order_relaxed); }

    void writeTo (juce::XmlElement& parent) const
    {
        auto* e = parent.createNewChildElement (tag);
        e->setAttribute ("open", isOpen() ? 1 : 0);
        e->setAttribute ("target", panelTargets[getTarget()].name);
    }

    // Missing or damaged values fall back to closed and "off".
    void readFrom (const juce::XmlElement& parent)
    {
        const auto* e = parent.getChildByName (tag);
        setOpen (e != nullptr && e->getStringAttribute ("open").trim() == "1");
        int found = 0;
        if (e != nullptr)
        {
            const auto name = e->getStringAttribute ("target");
            for (int i = 0; i < numPanelTargets; ++i)
                if (name == panelTargets[i].name)
                    found = i;
        }
        setTarget (found);
    }

private:
    std::atomic<bool> open { false };
    std::atomic<int> target { 0 };
};
