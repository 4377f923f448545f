#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <cmath>

// The committed knob filmstrip (the same bytes the plug-in embeds) has the
// format the look and feel relies on: 127 square frames in an RGBA PNG, fully
// transparent outside the knob so the window shows around it, and frames that
// differ only in the ring that carries the pointer.
namespace
{
constexpr int frameSize = 170;
constexpr int frames = 127;

struct StripFile
{
    juce::MemoryBlock bytes;
    juce::Image image;

    StripFile()
    {
        juce::File (VELTRANE_SOURCE_DIR).getChildFile ("artwork/knob_strip.png").loadFileAsData (bytes);
        image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
    }
};

const StripFile& strip()
{
    static const StripFile file;
    return file;
}

// Distance of a pixel's centre from the frame centre.
double radiusOf (int x, int y)
{
    return std::hypot (x + 0.5 - frameSize / 2.0, y + 0.5 - frameSize / 2.0);
}

TEST (KnobStrip, IsAn8BitRgbaPngOf127SquareFrames)
{
    const auto& bytes = strip().bytes;
    ASSERT_GT (bytes.getSize(), (size_t) 33);
    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    auto be32 = [&] (int at) { return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]; };

    EXPECT_EQ (juce::String::fromUTF8 ((const char*) b + 12, 4), "IHDR");
    EXPECT_EQ (be32 (16), frameSize);
    EXPECT_EQ (be32 (20), frameSize * frames);
    EXPECT_EQ (b[24], 8);    // bits per channel
    EXPECT_EQ (b[25], 6);    // RGBA
    EXPECT_EQ (b[28], 0);    // not interlaced

    ASSERT_TRUE (strip().image.isValid());
    EXPECT_EQ (strip().image.getWidth(), frameSize);
    EXPECT_EQ (strip().image.getHeight(), frameSize * frames);
}

TEST (KnobStrip, TransparentBeyond85PxAndFramesDifferOnlyInThePointerRing)
{
    const auto& image = strip().image;
    ASSERT_TRUE (image.isValid());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    int opaqueBeyondEdge = 0, changedOutsideRing = 0, changedInsideRing = 0;
    for (int k = 0; k < frames; ++k)
        for (int y = 0; y < frameSize; ++y)
            for (int x = 0; x < frameSize; ++x)
            {
                const auto r = radiusOf (x, y);
                const auto c = pixels.getPixelColour (x, k * frameSize + y);
                if (r > 85.0 && c.getAlpha() != 0)
                    ++opaqueBeyondEdge;
                if (k > 0 && c != pixels.getPixelColour (x, y))
                    ++(r < 35.0 || r > 55.0 ? changedOutsideRing : changedInsideRing);
            }

    EXPECT_EQ (opaqueBeyondEdge, 0);
    EXPECT_EQ (changedOutsideRing, 0);
    EXPECT_GT (changedInsideRing, 126 * 20);   // every frame moves the pointer
}

TEST (KnobStrip, PointerDotSweeps128DegreesEachSideOf12OClock)
{
    const auto& image = strip().image;
    ASSERT_TRUE (image.isValid());

    for (const int k : { 0, 31, 63, 95, 126 })
    {
        const double degrees = -128.0 + 256.0 * k / 126.0;
        const double a = degrees * juce::MathConstants<double>::pi / 180.0;
        const int x = (int) std::floor (85.0 + 40.0 * std::sin (a));
        const int y = (int) std::floor (85.0 - 40.0 * std::cos (a));
        const int oppositeX = (int) std::floor (85.0 - 40.0 * std::sin (a));
        const int oppositeY = (int) std::floor (85.0 + 40.0 * std::cos (a));

        EXPECT_GT (image.getPixelAt (x, k * frameSize + y).getBrightness(), 0.9f) << "frame " << k;
        EXPECT_LT (image.getPixelAt (oppositeX, k * frameSize + oppositeY).getBrightness(), 0.4f) << "frame " << k;
    }
}
} // namespace
