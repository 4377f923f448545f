#include "binding/DesktopScale.h"

#include <cstdlib>

#if JUCE_LINUX || JUCE_BSD
// The three calls of libX11 used here, declared alone: Xlib's header
// defines names (Font, Time, None) that clash with the framework's.
extern "C"
{
struct _XDisplay;
_XDisplay* XOpenDisplay (const char*);
char* XResourceManagerString (_XDisplay*);
int XCloseDisplay (_XDisplay*);
}
#endif

double desktopScaleFrom (const juce::String& gdkScale, const juce::String& xResources)
{
    const auto held = [] (double s) { return juce::jlimit (1.0, 4.0, s); };

    // GTK takes only a whole number here.
    const auto gdk = gdkScale.trim();
    if (gdk.isNotEmpty() && gdk.containsOnly ("0123456789"))
        if (const int factor = gdk.getIntValue(); factor >= 1)
            return held ((double) factor);

    for (const auto& line : juce::StringArray::fromLines (xResources))
    {
        const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
        if (name != "Xft.dpi" && name != "*Xft.dpi")
            continue;
        const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();
        if (value.isEmpty() || ! value.containsOnly ("0123456789."))
            return 1.0;
        const double dpi = value.getDoubleValue();
        // Desktops pick whole-percent steps; keep what they meant (144/96 is
        // exactly 1.5, 120/96 1.25) and nothing finer than a hundredth.
        return dpi > 0.0 ? held (std::round (dpi / 96.0 * 100.0) / 100.0) : 1.0;
    }
    return 1.0;
}

juce::String readXResources()
{
#if JUCE_LINUX || JUCE_BSD
    // A connection of our own, for one property: the framework's is not
    // reachable from here, and this runs once.
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    juce::String text;
    if (const char* resources = XResourceManagerString (display))
        text = juce::String::fromUTF8 (resources);
    XCloseDisplay (display);
    return text;
#else
    return {};
#endif
}

void followDesktopScale()
{
    const char* gdk = std::getenv ("GDK_SCALE");
    const double wanted = desktopScaleFrom (gdk != nullptr ? juce::String::fromUTF8 (gdk) : juce::String(),
                                            readXResources());

    // What the framework found already (GNOME's factor) counts towards it.
    auto& desktop = juce::Desktop::getInstance();
    double found = 1.0;
    if (const auto* display = desktop.getDisplays().getPrimaryDisplay())
        found = display->scale / (double) desktop.getGlobalScaleFactor();
    if (found <= 0.0)
        found = 1.0;

    if (wanted > found * 1.001)
        desktop.setGlobalScaleFactor ((float) (wanted / found));
}
