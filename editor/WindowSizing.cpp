/*
 * Static arithmetic that turns a window scale into pixel sizes and back and picks the opening
 * scale from the screen's work area, plus the corner grip that resizes the window and reports when
 * a drag ends.
 */
#include "editor/WindowSizing.h"

#include <cmath>

juce::Rectangle<int> WindowSizing::sizeFor (double scale, int nominalHeight) noexcept
{
    return { juce::roundToInt (nominalWidth * scale), juce::roundToInt (nominalHeight * scale) };
}

float WindowSizing::contentScale (int w, int h, int nominalHeight) noexcept
{
    if (nominalHeight <= 0)
        return 0.0f;
    // The smaller ratio wins, so the content fits both ways: 1380 x 600 with a 250-row view gives
    // min(2, 2.4) = 2.
    const double fits = juce::jmin ((double) w / nominalWidth, (double) h / nominalHeight);
    return (float) juce::jmin (fits, largest);
}

double WindowSizing::largestFitting (juce::Rectangle<int> workArea, int nominalHeight, double hostScale) noexcept
{
    if (nominalHeight <= 0 || ! (hostScale > 0.0) || workArea.isEmpty())
        return largest;
    // A 1280 x 720 work area, a 500-row view and hostScale 1 give across 1264 / 690 ≈ 1.83 and
    // down 656 / 500 = 1.312, so the result is 1.31.
    const double across = (double) (workArea.getWidth() - reservedWidth) / (nominalWidth * hostScale);
    const double down = (double) (workArea.getHeight() - reservedHeight) / (nominalHeight * hostScale);
    // Down to a hundredth, so that the rounded size still fits.
    const double fits = std::floor (juce::jmin (across, down) * 100.0) / 100.0;
    return juce::jlimit (smallest, largest, fits);
}

double WindowSizing::openingScale (double wanted, juce::Rectangle<int> workArea, int nominalHeight, double hostScale) noexcept
{
    // A NaN or infinite stored scale falls back to 100 % before the screen limit applies.
    const double user = std::isfinite (wanted) ? juce::jlimit (smallest, largest, wanted) : 1.0;
    return juce::jmin (user, largestFitting (workArea, nominalHeight, hostScale));
}

float WindowSizing::physicalScale (juce::Graphics& g) noexcept
{
    return g.getInternalContext().getPhysicalPixelScaleFactor();
}

//==============================================================================
SizeGrip::SizeGrip (juce::Component& window, juce::ComponentBoundsConstrainer& limits)
    : juce::ResizableCornerComponent (&window, &limits)
{
    setRepaintsOnMouseActivity (true);
}

void SizeGrip::paint (juce::Graphics& g)
{
    if (isMouseOverOrDragging())
        getLookAndFeel().drawCornerResizer (g, getWidth(), getHeight(), true, isMouseButtonDown());
}

void SizeGrip::mouseUp (const juce::MouseEvent& e)
{
    juce::ResizableCornerComponent::mouseUp (e);
    // Repainting after the drag lets paint hide the grip once the pointer has left it.
    repaint();
    if (onResizeEnd)
        onResizeEnd();
}
