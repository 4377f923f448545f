// Renders the window to PNG files under the build folder
// (editor-snapshots/), for a person to look at, and checks the pixels that
// matter most: the needles over the meter faces and the version text.

#include "editor_test_support.h"

#include <VeltraneBinaryData.h>

#include <cmath>

using editortest::Window;

namespace
{
juce::File snapshotFolder()
{
    auto folder = juce::File (VELTRANE_BUILD_DIR).getChildFile ("editor-snapshots");
    folder.createDirectory();
    return folder;
}

juce::Image render (LimiterEditorComponent& editor, const char* fileName)
{
    auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    auto file = snapshotFolder().getChildFile (fileName);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}

float brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / (3.0f * 255.0f); }

// The point at `radius` along a needle, in content coordinates.
juce::Point<int> alongNeedle (juce::Point<float> pivot, float angle, float radius)
{
    return (pivot + juce::Point<float> (std::sin (angle), -std::cos (angle)) * radius).roundToInt();
}
}

TEST (EditorSnapshot, CompactAndAdvancedWindowsDrawNeedlesOnTheirMarks)
{
    const auto background = juce::ImageCache::getFromMemory (VeltraneBinaryData::background_png,
                                                             VeltraneBinaryData::background_pngSize);
    ASSERT_TRUE (background.isValid());
    ASSERT_GE (background.getWidth(), 690);
    ASSERT_GE (background.getHeight(), 435);

    struct Case { float advanced; const char* file; int height; };
    for (const auto& c : { Case { 0.0f, "compact.png", 250 }, Case { 1.0f, "advanced.png", 435 } })
    {
        Window w ({ { LimiterFilter::advancedIndex, c.advanced } });
        const auto image = render (*w.editor, c.file);
        ASSERT_EQ (image.getWidth(), 690);
        ASSERT_EQ (image.getHeight(), c.height);

        // Left needle at 0 dB (no reduction), right at the -20 dB end (no
        // output): the middle of each needle is dark over the light face, and
        // the face beside it is left as drawn.
        const auto& table = w.editor->getNeedleAngleTable();
        const std::pair<juce::Point<float>, float> needles[] = { { { 105.0f, 143.0f }, table[12] },
                                                                 { { 300.0f, 143.0f }, table[0] } };
        for (const auto& [pivot, angle] : needles)
        {
            const auto onNeedle = alongNeedle (pivot, angle, 55.0f);
            const auto besideNeedle = alongNeedle (pivot, angle + 0.25f, 55.0f);
            EXPECT_GT (brightness (background.getPixelAt (onNeedle.x, onNeedle.y)), 0.6f) << c.file;
            EXPECT_LT (brightness (image.getPixelAt (onNeedle.x, onNeedle.y)), 0.35f) << c.file << " " << pivot.x;
            EXPECT_NEAR (brightness (image.getPixelAt (besideNeedle.x, besideNeedle.y)),
                         brightness (background.getPixelAt (besideNeedle.x, besideNeedle.y)), 0.1f);
        }
    }
}

TEST (EditorSnapshot, ShrunkWindowAndVersionText)
{
    Window w;
    w.editor->setSize (345, 250);
    const auto image = render (*w.editor, "compact-345x250.png");

    // Black above and below the half-size content, which starts 62.5 rows
    // down; the artwork's lower panel stays hidden in the compact view.
    EXPECT_EQ (image.getPixelAt (170, 30).getARGB(), 0xff000000u);
    EXPECT_EQ (image.getPixelAt (170, 230).getARGB(), 0xff000000u);
    EXPECT_NE (image.getPixelAt (100, 125).getARGB(), 0xff000000u);

    // The version text stays unscaled at the bottom-left corner of the window.
    int textPixels = 0;
    for (int y = 238; y < 248; ++y)
        for (int x = 3; x < 40; ++x)
            textPixels += image.getPixelAt (x, y).getARGB() != 0xff000000u ? 1 : 0;
    EXPECT_GT (textPixels, 10);
}

TEST (EditorSnapshot, TruePeakButtonFillsWhenOn)
{
    // Under the threshold knob, an outline when off and filled when on, like
    // the other buttons.
    for (bool on : { false, true })
    {
        Window w;
        w.filter->setTruePeak (on);
        w.filter->dispatchPendingMessages();
        w.editor.reset (dynamic_cast<LimiterEditorComponent*> (w.filter->createEditor()));
        const auto image = render (*w.editor, on ? "compact-true-peak-on.png" : "compact-true-peak-off.png");
        const auto inside = image.getPixelAt (462, 210);
        if (on)
            EXPECT_GT (inside.getRed(), 200) << "filled orange";
        else
            EXPECT_LT (brightness (inside), 0.35f) << "background inside the outline";
    }
}
