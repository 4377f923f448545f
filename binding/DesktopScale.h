#pragma once

#include <JuceHeader.h>

// The scale a Linux desktop asks of its applications, as GTK and Qt read it:
// GDK_SCALE (a whole factor for every window) wins where it is set, else the
// X resource Xft.dpi (96 is 100 %, 144 is 150 %, 192 is 200 %), which KDE,
// Xfce and the other desktops without a settings daemon set. The framework
// follows only GNOME's own setting (its settings daemon, or gsettings); this
// fills the gap for everyone else.

// From the two texts as found (either may be empty): 1 where neither says
// anything sensible, otherwise the scale, held to 1 ... 4. A desktop asking
// for less than 100 % gets 100 %: the window's own size setting goes lower.
double desktopScaleFrom (const juce::String& gdkScale, const juce::String& xResources);

// The X server's resource string (the root window's RESOURCE_MANAGER, as
// `xrdb -query` prints it); empty without an X display.
juce::String readXResources();

// For the Standalone app, before its window opens: makes every window of the
// app (title bar, menus and the plug-in window alike) as large as the desktop
// asks, where the framework has not already done so.
void followDesktopScale();
