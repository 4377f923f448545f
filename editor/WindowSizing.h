#pragma once

#include <JuceHeader.h>

// How large the window is: its nominal layout (690 pixels wide, as tall as
// its view) times a scale. The user picks the scale with the corner handle,
// from 75 % to 200 %, and the host keeps it with the project; the window
// opens at that scale or at the largest that fits the screen, whichever is
// smaller. Pure arithmetic, so it can be checked without a window.
struct WindowSizing
{
    static constexpr int nominalWidth = 690;
    static constexpr double smallest = 0.75;
    static constexpr double largest = 2.0;
    // Room kept free of the window on the screen's work area for what hosts
    // and window managers put around it: a title bar, a host's tool bar.
    static constexpr int reservedWidth = 16;
    static constexpr int reservedHeight = 64;

    // The window's size at this scale, for a view nominalHeight rows high.
    static juce::Rectangle<int> sizeFor (double scale, int nominalHeight) noexcept;

    // The content's scale in a window of w x h: as large as fits, never
    // above the largest, centred in whatever room is left. At 690 x 250 in
    // the compact view it is exactly 1.
    static float contentScale (int w, int h, int nominalHeight) noexcept;

    // The largest scale whose window fits the work area (in the same logical
    // pixels as the window's size), hostScale being what the host or the
    // desktop multiplies the window by on top; at least the smallest scale,
    // since the window goes no smaller.
    static double largestFitting (juce::Rectangle<int> workArea, int nominalHeight, double hostScale) noexcept;

    // The scale to open at: the user's, unless the screen is too small.
    static double openingScale (double wanted, juce::Rectangle<int> workArea, int nominalHeight, double hostScale) noexcept;

    // The pixel scale a Graphics context draws at (desktop, host and the
    // content's own transform together): 1 in a plain window at 100 %.
    static float physicalScale (juce::Graphics&) noexcept;
};

// The handle in the window's lower right corner. It shows only while the
// pointer is over it (the resize cursor says it is there), so that the
// window at rest looks as it always did; dragging it resizes the window
// through the window's constrainer, which keeps the aspect and the limits.
class SizeGrip : public juce::ResizableCornerComponent
{
public:
    SizeGrip (juce::Component& window, juce::ComponentBoundsConstrainer& limits);

    // Called when a drag ends, with the window at its new size.
    std::function<void()> onResizeEnd;

    static constexpr int size = 16;

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;
};
