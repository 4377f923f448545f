#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <cmath>

// The size the user gave the window, as a scale of its nominal size (690
// pixels wide): 1 is the window as it always was, 0.75 the smallest, 2 the
// largest. The host keeps it with the project in a child element of the
// state block of its own, like the loudness panel's settings, so a state
// saved before the window could be resized (or one whose value is damaged)
// opens at 1.
// Any thread: the value is a relaxed atomic.
class WindowSizeSetting
{
public:
    static constexpr const char* tag = "WINDOW";
    static constexpr double smallest = 0.75;
    static constexpr double largest = 2.0;

    double getScale() const noexcept { return scale.load (std::memory_order_relaxed); }
    // Held to the range; NaN and infinities read as 1.
    void setScale (double newScale) noexcept { scale.store (limited (newScale), std::memory_order_relaxed); }

    static double limited (double s) noexcept
    {
        if (! std::isfinite (s))
            return 1.0;
        return juce::jlimit (smallest, largest, s);
    }

    void writeTo (juce::XmlElement& parent) const
    {
        parent.createNewChildElement (tag)->setAttribute ("scale", getScale());
    }

    // A missing element, or a value that is not a plain number, reads as 1.
    void readFrom (const juce::XmlElement& parent)
    {
        double s = 1.0;
        if (const auto* e = parent.getChildByName (tag))
        {
            const auto text = e->getStringAttribute ("scale").trim();
            if (text.isNotEmpty() && text.containsOnly ("0123456789.eE+-"))
                s = text.getDoubleValue();
        }
        setScale (s);
    }

private:
    std::atomic<double> scale { 1.0 };
};
