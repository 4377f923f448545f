#pragma once

#include <JuceHeader.h>

// A compiled-in picture drawn at 1x and at 2x. A window at 100 % (or
// smaller) draws the 1x picture exactly as it always did; above 100 % it
// draws the 2x one, at half its size, so that at 200 % every pixel of the
// picture lands on one pixel of the screen and at 150 % the picture is
// made smaller rather than larger, which keeps it sharp. The 2x picture is
// decoded only when first drawn.
class ScaledArtwork
{
public:
    ScaledArtwork (const void* png1x, int size1x, const void* png2x, int size2x);

    // The picture for a context drawing at this pixel scale.
    const juce::Image& forScale (float physicalScale);
    // Draws it with its top-left corner at (x, y) in the context's units.
    void drawAt (juce::Graphics&, int x, int y);

    const juce::Image& get1x() const noexcept { return image1x; }

    // The 2x picture is used above this scale.
    static bool wants2x (float physicalScale) noexcept { return physicalScale > 1.001f; }

private:
    juce::Image image1x, image2x;
    const void* png2x;
    int size2x;
};
