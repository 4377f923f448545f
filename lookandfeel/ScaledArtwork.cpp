/*
 * Keeps a 1x picture decoded up front and a 2x picture decoded on first need, and draws whichever
 * suits the context so it always covers the 1x picture's size in the context's units.
 */
#include "lookandfeel/ScaledArtwork.h"

ScaledArtwork::ScaledArtwork (const void* png1x, int size1x, const void* png2xIn, int size2xIn)
    : png2x (png2xIn), size2x (size2xIn)
{
    image1x = juce::ImageCache::getFromMemory (png1x, size1x);
}

const juce::Image& ScaledArtwork::forScale (float physicalScale)
{
    if (! wants2x (physicalScale))
        return image1x;
    if (! image2x.isValid() && png2x != nullptr)
        image2x = juce::ImageCache::getFromMemory (png2x, size2x);
    return image2x.isValid() ? image2x : image1x;
}

void ScaledArtwork::drawAt (juce::Graphics& g, int x, int y)
{
    const auto& image = forScale (g.getInternalContext().getPhysicalPixelScaleFactor());
    if (! image.isValid())
        return;
    if (&image == &image1x)
    {
        g.drawImageAt (image, x, y);
        return;
    }
    // k is the 2x width over the 1x width: 200 px over 100 px gives 2, so the picture is drawn
    // scaled by 0.5; jmax avoids dividing by zero when the 1x picture is empty.
    const float k = (float) image.getWidth() / (float) juce::jmax (1, image1x.getWidth());
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / k).translated ((float) x, (float) y));
}
