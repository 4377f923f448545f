/*  veltrane-artwork: draws the plug-in's two pictures from code.

      artwork/knob_strip.png   the knob filmstrip, 127 frames of 170 x 170 px
      artwork/background.png   the window, 690 x 435 px (the upper 250 rows
                               are the compact window on their own)
      artwork/loudness_panel.png  the loudness panel, 690 x 190 px, added
                               under either view when it is open

    and the same at 2x, for windows drawn above 100 %:

      artwork/background_2x.png      1380 x 870 px
      artwork/loudness_panel_2x.png  1380 x 380 px
      artwork/knob_still_2x.png      the whole knob, 340 x 340 px
      artwork/knob_ring_2x.png       per frame only the ring that turns,
                                     127 squares of 208 x 208 px (see
                                     knob::drawRing2x)

    To regenerate after changing this file:

      cmake --build build --target regenerate-artwork

    or run the program by hand with the output folder as its one argument:

      build/tools/artwork/veltrane-artwork artwork

    The output is deterministic (no clocks, no unseeded randomness: every
    grain comes from a hash of its pixel position), so the committed PNGs are
    byte for byte what this program draws on the build machine; the test
    `artwork_is_regenerable` checks that. The lettering uses the Liberation
    fonts from the system's fonts-liberation2 package.

    One light serves every picture: it comes from the upper left, about 45
    degrees above the panel, so highlights sit on top-left edges and shadows
    fall down and slightly to the right.
*/

#include <JuceHeader.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Image;
using juce::Path;
using juce::Point;
using juce::Rectangle;

constexpr double pi = 3.14159265358979323846;

//==============================================================================
// Small maths

struct Vec3
{
    double x = 0, y = 0, z = 0;

    Vec3 operator+ (Vec3 o) const { return { x + o.x, y + o.y, z + o.z }; }
    Vec3 operator* (double s) const { return { x * s, y * s, z * s }; }
    double dot (Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 normalised() const
    {
        const auto len = std::sqrt (dot (*this));
        return len > 0 ? Vec3 { x / len, y / len, z / len } : *this;
    }
};

// Screen axes: x to the right, y downwards, z out of the panel towards the viewer.
const Vec3 towardsLight = Vec3 { -0.42, -0.78, 1.05 }.normalised();
const Vec3 towardsViewer { 0, 0, 1 };
const Vec3 halfVector = (towardsLight + towardsViewer).normalised();

// Shadows fall away from the light; this is the unit step on the panel.
const Point<double> shadowDirection { 0.42 / 0.886, 0.78 / 0.886 };

double clamp01 (double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

double smoothstep (double edge0, double edge1, double x)
{
    const auto t = clamp01 ((x - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

double mix (double a, double b, double t) { return a + (b - a) * t; }

// A 32-bit integer hash (Chris Wellons' lowbias32): grain that depends only on
// position, so the pictures come out the same whatever order they are drawn in.
uint32_t hash32 (uint32_t v)
{
    v ^= v >> 16; v *= 0x7feb352dU;
    v ^= v >> 15; v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// Uniform in [-1, 1] for an integer lattice point and a seed.
double latticeNoise (int x, int y, uint32_t seed)
{
    const auto h = hash32 ((uint32_t) x * 0x9e3779b1U ^ hash32 ((uint32_t) y + seed * 0x85ebca6bU));
    return (double) (h & 0xffffff) / (double) 0x7fffff - 1.0;
}

// Smooth value noise in [-1, 1].
double valueNoise (double x, double y, uint32_t seed)
{
    const auto xi = (int) std::floor (x), yi = (int) std::floor (y);
    const auto fx = x - xi, fy = y - yi;
    const auto sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const auto top = mix (latticeNoise (xi, yi, seed), latticeNoise (xi + 1, yi, seed), sx);
    const auto bottom = mix (latticeNoise (xi, yi + 1, seed), latticeNoise (xi + 1, yi + 1, seed), sx);
    return mix (top, bottom, sy);
}

// A colour with premultiplied alpha, in linear 0..1 floats.
struct Rgba
{
    double r = 0, g = 0, b = 0, a = 0;

    static Rgba opaque (double r, double g, double b) { return { r, g, b, 1.0 }; }
    static Rgba fromColour (Colour c, double alpha = 1.0)
    {
        return { c.getFloatRed() * alpha, c.getFloatGreen() * alpha, c.getFloatBlue() * alpha, alpha };
    }

    // This colour (premultiplied) laid over `below`.
    Rgba over (Rgba below) const
    {
        const auto k = 1.0 - a;
        return { r + below.r * k, g + below.g * k, b + below.b * k, a + below.a * k };
    }

    Rgba scaled (double s) const { return { r * s, g * s, b * s, a * s }; }
    Rgba operator+ (Rgba o) const { return { r + o.r, g + o.g, b + o.b, a + o.a }; }
};

void writePixel (Image::BitmapData& bitmap, int x, int y, Rgba c)
{
    auto toByte = [] (double v) { return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (v * 255.0)); };
    const auto alpha = toByte (c.a);
    // Premultiplied channels may not exceed the alpha after rounding.
    auto channel = [&] (double v) { return juce::jmin (alpha, toByte (v)); };
    auto* p = reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y));
    p->setARGB (alpha, channel (c.r), channel (c.g), channel (c.b));
}

// Averages a shader over an n x n grid inside the pixel, for clean edges.
template <typename Shader>
Rgba supersample (int px, int py, int n, Shader&& shade)
{
    Rgba sum;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            sum = sum + shade (px + (i + 0.5) / n, py + (j + 0.5) / n);
    return sum.scaled (1.0 / (n * n));
}

//==============================================================================
// The knob. Geometry in frame pixels around the frame centre (85, 85); the
// radii below are the layers from the centre outwards.

namespace knob
{
constexpr int frameSize = 170;
constexpr int frameCount = 127;
constexpr double centre = 85.0;
constexpr double sweepDegrees = 128.0;

constexpr double capRadius = 31.0;          // brushed cap, then its rounded edge
constexpr double capEdgeRadius = 33.4;
constexpr double ringInnerRadius = 35.0;    // the dark ring that turns with the value
constexpr double gripInnerRadius = 43.6;
constexpr double gripOuterRadius = 50.6;
constexpr double ringEdgeRadius = 50.8;
constexpr double bodyRadius = 54.0;
constexpr double surroundInnerRadius = 56.6;
constexpr double tickInnerRadius = 60.0;
constexpr double tickOuterRadius = 66.0;
constexpr double surroundRadius = 78.0;
constexpr double fadeOutRadius = 84.4;      // alpha is 0 from here on, inside the 85 px limit

constexpr double pointerRadius = 40.0;
constexpr double dotRadius = 3.3;
constexpr double surroundAlpha = 226.0 / 255.0;

// Only this annulus is redrawn per frame; everything drawn inside it that
// depends on the knob's angle stays at least half a pixel clear of its edges.
constexpr double movingInner = 35.0;
constexpr double movingOuter = 55.0;

constexpr int gripCount = 48;

double pointerAngleForFrame (int frame)
{
    return (-sweepDegrees + 2.0 * sweepDegrees * frame / (frameCount - 1)) * pi / 180.0;
}

// Height of the knob body above the surround, as a function of where on it
// we are. `turn` is the knob's angle: it moves only the grip.
double bodyHeight (double x, double y, double turn)
{
    const auto r = std::hypot (x, y);

    if (r < capRadius)
        return 12.0 + 1.4 * (1.0 - (r / capRadius) * (r / capRadius));   // a shallow dome

    if (r < capEdgeRadius)
    {
        const auto t = (r - capRadius) / (capEdgeRadius - capRadius);
        return 12.0 - 3.4 * t * t;                                      // rounded over
    }

    if (r < ringInnerRadius)
        return 8.6 - 1.2 * std::sin (pi * (r - capEdgeRadius) / (ringInnerRadius - capEdgeRadius));

    auto h = 9.0 - 1.1 * (r - ringInnerRadius) / (ringEdgeRadius - ringInnerRadius);     // a gentle cone

    if (r > gripInnerRadius && r < gripOuterRadius)
    {
        const auto theta = std::atan2 (x, -y) - turn;
        const auto fade = smoothstep (gripInnerRadius, gripInnerRadius + 2.0, r)
                        * (1.0 - smoothstep (gripOuterRadius - 1.2, gripOuterRadius, r));
        const auto flute = 0.5 + 0.5 * std::cos (theta * gripCount);
        h -= 0.7 * fade * flute * flute * flute;
    }

    if (r > ringEdgeRadius)
    {
        const auto t = juce::jlimit (0.0, 1.0, (r - ringEdgeRadius) / (bodyRadius - ringEdgeRadius));
        h -= 7.9 * (1.0 - std::sqrt (1.0 - t * t));                    // quarter-round edge
    }

    return h;
}

Vec3 bodyNormal (double x, double y, double turn)
{
    constexpr double e = 0.2;
    const auto dx = (bodyHeight (x + e, y, turn) - bodyHeight (x - e, y, turn)) / (2 * e);
    const auto dy = (bodyHeight (x, y + e, turn) - bodyHeight (x, y - e, turn)) / (2 * e);
    return Vec3 { -dx, -dy, 1.0 }.normalised();
}

// Concentric brushing: a tangent-stretched grain, lit with an anisotropic
// highlight that runs through the centre towards the light, as on a real
// turned-aluminium cap.
Rgba shadeCap (double x, double y, Vec3 n)
{
    const auto r = std::hypot (x, y);
    const auto theta = std::atan2 (y, x);
    const auto grain = 0.6 * valueNoise (r * 3.1, theta * 2.0, 11)
                     + 0.4 * valueNoise (r * 9.0, theta * 6.0, 12);

    const auto diffuse = std::max (0.0, n.dot (towardsLight));
    const Vec3 tangent { -std::sin (theta), std::cos (theta), 0.0 };
    const auto th = tangent.dot (halfVector);
    const auto aniso = std::pow (std::sqrt (std::max (0.0, 1.0 - th * th)), 60.0);
    const auto gloss = std::pow (std::max (0.0, n.dot (halfVector)), 40.0);

    const auto base = 0.60 + 0.035 * grain;
    auto v = base * (0.42 + 0.62 * diffuse) + 0.30 * aniso + 0.25 * gloss;
    v = juce::jlimit (0.0, 1.0, v);
    return Rgba::opaque (v * 0.97, v * 0.985, v * 1.0);
}

Rgba shadeRing (double x, double y, Vec3 n)
{
    const auto r = std::hypot (x, y);
    const auto diffuse = std::max (0.0, n.dot (towardsLight));
    const auto nh = std::max (0.0, n.dot (halfVector));
    const auto sheen = 0.10 * std::pow (nh, 8.0) + 0.45 * std::pow (nh, 90.0);
    auto v = 0.055 + 0.07 * diffuse + sheen;

    // The narrow groove between cap and ring sits in its own shadow.
    if (r < ringInnerRadius)
        v *= 0.45;

    return Rgba::opaque (v * 0.96, v * 0.98, v * 1.04);
}

// The white pointer dot, inlaid in the ring, with a hair of shadow on its
// lower edge where the inlay is recessed.
Rgba shadePointer (double x, double y, double turn, Rgba ring)
{
    const auto px = pointerRadius * std::sin (turn), py = -pointerRadius * std::cos (turn);
    const auto d = std::hypot (x - px, y - py);
    const auto dShadow = std::hypot (x - px - 0.35, y - py - 0.55);

    if (dShadow < dotRadius + 0.9)
        ring = Rgba::fromColour (juce::Colours::black, 0.55 * (1.0 - smoothstep (dotRadius - 0.2, dotRadius + 0.9, dShadow))).over (ring);

    if (d < dotRadius)
    {
        const auto rim = smoothstep (dotRadius - 1.2, dotRadius, d);
        const auto topLight = 0.04 * ((px - x) * 0.42 + (py - y) * 0.78) / dotRadius;
        const auto v = juce::jlimit (0.0, 1.0, 0.93 + topLight - 0.10 * rim);
        return Rgba::opaque (v, v * 0.995, v * 0.98);
    }

    return ring;
}

Rgba shadeBody (double x, double y, double turn)
{
    const auto r = std::hypot (x, y);
    const auto n = bodyNormal (x, y, turn);

    if (r < capEdgeRadius)
        return shadeCap (x, y, n);

    auto ring = shadeRing (x, y, n);

    if (r > movingInner + 0.5 && r < movingOuter - 0.5)
        ring = shadePointer (x, y, turn, ring);

    return ring;
}

// How much of the knob's shadow falls on a point of the surround: the body,
// standing above the surround, throws a soft disc down and to the right.
double bodyShadow (double x, double y)
{
    const auto cx = shadowDirection.x * 4.5, cy = shadowDirection.y * 4.5;
    const auto d = std::hypot (x - cx, y - cy) - bodyRadius;
    return 1.0 - smoothstep (-2.5, 7.5, d);
}

double surroundHeight (double r)
{
    if (r < surroundInnerRadius + 2.0)
        return 1.4 * smoothstep (surroundInnerRadius, surroundInnerRadius + 2.0, r);   // chamfer into the hole
    if (r < surroundRadius - 4.0)
        return 1.4;
    const auto t = juce::jlimit (0.0, 1.0, (r - (surroundRadius - 4.0)) / 4.0);
    return 1.4 - 1.4 * t * t;                                                          // rolled outer edge
}

bool isTick (double x, double y, double& coverageWidth)
{
    const auto r = std::hypot (x, y);
    if (r < tickInnerRadius || r > tickOuterRadius)
        return false;

    // 11 numbered positions with a finer mark between each pair.
    const auto theta = std::atan2 (x, -y) * 180.0 / pi;
    const auto step = 2.0 * sweepDegrees / 20.0;
    const auto k = std::round ((theta + sweepDegrees) / step);
    if (k < 0 || k > 20)
        return false;

    const auto tickTheta = (-sweepDegrees + k * step) * pi / 180.0;
    const auto across = std::abs (x * std::cos (tickTheta) + y * std::sin (tickTheta));
    const auto major = ((int) k % 2) == 0;
    coverageWidth = major ? 0.95 : 0.6;
    if (! major && r > tickOuterRadius - 1.8)
        return false;
    return across < coverageWidth;
}

Rgba shadeSurround (double x, double y)
{
    const auto r = std::hypot (x, y);
    if (r < surroundInnerRadius || r >= fadeOutRadius)
        return {};

    constexpr double e = 0.2;
    const auto dh = (surroundHeight (r + e) - surroundHeight (r - e)) / (2 * e);
    const auto n = Vec3 { -dh * x / r, -dh * y / r, 1.0 }.normalised();
    const auto diffuse = std::max (0.0, n.dot (towardsLight));

    // Bead-blasted finish: fine grain plus a few darker specks.
    // The grain takes only a few levels: it reads the same at the knob's
    // drawn sizes and keeps the 127-frame strip small.
    const auto ix = (int) std::floor (x + centre), iy = (int) std::floor (y + centre);
    auto grain = 0.028 * std::round (1.1 * latticeNoise (ix, iy, 31));
    if (hash32 ((uint32_t) (ix * 7919 + iy * 104729 + 77)) % 29 == 0)
        grain -= 0.06;

    auto v = (0.74 + grain) * (0.55 + 0.55 * diffuse);
    v *= 1.0 - 0.55 * bodyShadow (x, y);
    v *= 1.0 - 0.25 * (1.0 - smoothstep (surroundInnerRadius, surroundInnerRadius + 3.0, r));

    auto alpha = surroundAlpha;
    if (r > surroundRadius)
    {
        // A soft edge; it reaches further on the shadowed side.
        const auto below = 0.5 + 0.5 * (x * shadowDirection.x + y * shadowDirection.y) / r;
        const auto reach = mix (surroundRadius + 3.5, fadeOutRadius, below);
        const auto t = clamp01 ((r - surroundRadius) / (reach - surroundRadius));
        alpha *= (1.0 - t) * (1.0 - t);
        // Pure black once past the rim, so the fading pixels carry only alpha.
        v *= 1.0 - smoothstep (0.0, 0.35, t);
    }

    v = juce::jlimit (0.0, 1.0, v);
    auto surround = Rgba { v * alpha, v * alpha, v * alpha, alpha };

    double width = 0;
    if (isTick (x, y, width))
        surround = Rgba::fromColour (Colour (0xff0c0c0e)).over (surround);

    return surround;
}

Rgba shadeFrame (double x, double y, double turn)
{
    const auto r = std::hypot (x, y);
    if (r < bodyRadius)
        return shadeBody (x, y, turn);
    return shadeSurround (x, y);
}

Image drawStrip()
{
    Image strip (Image::ARGB, frameSize, frameSize * frameCount, true);
    Image::BitmapData bitmap (strip, Image::BitmapData::readWrite);

    auto shadePixel = [] (int px, int py, double turn)
    {
        return supersample (px, py, 4, [turn] (double sx, double sy) { return shadeFrame (sx - centre, sy - centre, turn); });
    };

    // The parts that never move are drawn once and copied into every frame,
    // so they are identical in all of them by construction.
    std::vector<Rgba> still ((size_t) (frameSize * frameSize));
    for (int y = 0; y < frameSize; ++y)
        for (int x = 0; x < frameSize; ++x)
            still[(size_t) (y * frameSize + x)] = shadePixel (x, y, 0.0);

    for (int frame = 0; frame < frameCount; ++frame)
    {
        const auto turn = pointerAngleForFrame (frame);

        for (int y = 0; y < frameSize; ++y)
        {
            for (int x = 0; x < frameSize; ++x)
            {
                const auto r = std::hypot (x + 0.5 - centre, y + 0.5 - centre);
                const auto moving = r >= movingInner && r <= movingOuter;
                writePixel (bitmap, x, frame * frameSize + y,
                            moving ? shadePixel (x, y, turn) : still[(size_t) (y * frameSize + x)]);
            }
        }
    }

    return strip;
}

// At 2x the strip would be 340 x 43180 pixels, 19 MB as a PNG. Most of a
// frame never moves, so the 2x knob comes in two pictures: the whole knob
// once (at the first frame's angle), and per frame only the ring that turns,
// the square around it with everything outside the ring transparent. The
// ring reaches from inside the cap's edge to past the grip, so that the
// edge where it meets the still picture shows nothing that turns.
constexpr int scale2x = 2;
constexpr double ringInner2x = 33.0;               // in 1x frame pixels
constexpr double ringOuter2x = 51.6;
constexpr int ringOffset2x = 66;                   // the ring's square in the 2x frame
constexpr int ringSize2x = 208;

Rgba shadePixel2x (int px, int py, double turn)
{
    return supersample (px, py, 4, [turn] (double sx, double sy)
                        { return shadeFrame (sx / scale2x - centre, sy / scale2x - centre, turn); });
}

Image drawStill2x()
{
    constexpr int side = frameSize * scale2x;
    Image still (Image::ARGB, side, side, true);
    Image::BitmapData bitmap (still, Image::BitmapData::writeOnly);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            writePixel (bitmap, x, y, shadePixel2x (x, y, pointerAngleForFrame (0)));
    return still;
}

Image drawRing2x()
{
    Image rings (Image::ARGB, ringSize2x, ringSize2x * frameCount, true);
    Image::BitmapData bitmap (rings, Image::BitmapData::readWrite);
    for (int frame = 0; frame < frameCount; ++frame)
    {
        const auto turn = pointerAngleForFrame (frame);
        for (int y = 0; y < ringSize2x; ++y)
        {
            for (int x = 0; x < ringSize2x; ++x)
            {
                const auto fx = x + ringOffset2x, fy = y + ringOffset2x;
                const auto r = std::hypot ((fx + 0.5) / scale2x - centre, (fy + 0.5) / scale2x - centre);
                if (r >= ringInner2x && r <= ringOuter2x)
                    writePixel (bitmap, x, frame * ringSize2x + y, shadePixel2x (fx, fy, turn));
            }
        }
    }
    return rings;
}
} // namespace knob

//==============================================================================
// The window background: 690 x 435 px in the window's content coordinates.
// The upper 250 rows are the compact window and must look finished on their
// own; the lower 185 rows are the panel of the four smaller knobs.

namespace background
{
constexpr int width = 690;
constexpr int height = 435;
constexpr int compactHeight = 250;

constexpr float meterSpacing = 195.0f;                 // right meter = left meter moved this far
const Point<float> leftPivot { 105.0f, 143.0f };
constexpr float needleRootRadius = 25.0f;              // the window draws needles from here out

// Where the window's needle points for each level, measured against the
// left pivot. The marks must end exactly here or the needle will read wrong.
struct ScaleMark
{
    int db;
    float x, y;
};

constexpr ScaleMark scaleMarks[] = {
    { -20, 52, 89 }, { -15, 57, 85 }, { -10, 62, 81 }, { -9, 65, 79 }, { -8, 68, 77 }, { -7, 71, 75 },
    { -6, 75, 73 },  { -5, 81, 71 },  { -4, 87, 69 },  { -3, 94, 68 }, { -2, 103, 67 }, { -1, 113, 69 },
    { 0, 123, 69 },  { 1, 134, 74 },  { 2, 146, 80 },  { 3, 158, 88 }
};
constexpr int markCount = (int) std::size (scaleMarks);
constexpr int zeroMark = 12;

bool isNumbered (int db) { return db == -20 || db == -10 || db == -5 || db == 0 || db == 3; }

// A knob as the window lays it out: a slider of these bounds with a 25 px
// value box below; the look and feel draws the knob as the largest centred
// square above the box.
struct KnobPlace
{
    Rectangle<int> slider;
    const char* caption;
    const char* minimumText;
    const char* maximumText;

    int side() const { return slider.getHeight() - 25; }
    Point<float> centre() const
    {
        const auto left = slider.getX() + (int) ((slider.getWidth() - side()) * 0.5);
        return { left + side() * 0.5f, slider.getY() + side() * 0.5f };
    }
    float scale() const { return (float) side() / (float) knob::frameSize; }
    Rectangle<int> valueBox() const
    {
        return { slider.getX() + (slider.getWidth() - 100) / 2, slider.getBottom() - 25, 100, 25 };
    }
};

const KnobPlace knobPlaces[] = {
    { { 410, 25, 170, 170 }, "THRESHOLD", "-0.1", "-20" },
    { { 35, 275, 133, 133 }, "LOOKAHEAD", "1", "5" },
    { { 196, 275, 133, 133 }, "ATTACK", "0.22", "181" },
    { { 357, 275, 133, 133 }, "RELEASE", "33", "1801" },
    { { 518, 275, 133, 133 }, "CEILING", "-0.1", "-10" },
};

const Rectangle<float> meterHousing { 8.0f, 14.0f, 390.0f, 176.0f };
const Rectangle<float> leftMeterWindow { 16.0f, 22.0f, 178.0f, 160.0f };
const Rectangle<float> levelDisplay { 594.0f, 193.0f, 92.0f, 50.0f };   // under the two RMS texts

struct Fonts
{
    juce::Typeface::Ptr regular, bold;

    juce::Font make (bool isBold, float heightPx, float tracking = 0.0f) const
    {
        return juce::Font (isBold ? bold : regular).withHeight (heightPx).withExtraKerningFactor (tracking);
    }
};

Colour grey (double v, double alpha = 1.0)
{
    return Colour::fromFloatRGBA ((float) v, (float) v, (float) v, (float) alpha);
}

// Anodised, finely brushed aluminium; the lower panel sits a little deeper
// and so a little darker.
// At (x, y) in window pixels; px, py: the pixel drawn, whose own grain it
// gets (the same numbers at 1x).
Colour panelColour (double x, double y, int px, int py)
{
    const auto lower = y >= compactHeight;
    const auto top = lower ? compactHeight : 0;
    const auto rows = lower ? height - compactHeight : compactHeight;
    const auto t = (y - top + 0.5) / rows;

    auto v = lower ? 0.152 : 0.180;
    v *= 1.07 - 0.14 * t;
    v *= 1.02 - 0.05 * x / width;
    v += 0.011 * valueNoise (x * 0.013, y * 0.85, 41)
       + 0.006 * valueNoise (x * 0.09, y * 2.3, 42)
       + 0.0035 * latticeNoise (px, py, 43);

    return Colour::fromFloatRGBA ((float) (v * 0.975), (float) v, (float) (v * 1.035), 1.0f);
}

// The pictures are drawn at 1x and at 2x: the code draws in window pixels,
// and a picture at 2x has twice as many in each direction.
void fillPanel (Image& image, int scale)
{
    Image::BitmapData bitmap (image, Image::BitmapData::writeOnly);
    for (int y = 0; y < height * scale; ++y)
        for (int x = 0; x < width * scale; ++x)
            bitmap.setPixelColour (x, y, panelColour ((double) x / scale, (double) y / scale, x, y));
}

// Fine grain over a drawn area, for paper and lacquer that should not look
// like flat vector fills.
void addGrain (Image& image, Rectangle<int> area, double amount, uint32_t seed)
{
    area = area * (image.getWidth() / width);
    Image::BitmapData bitmap (image, Image::BitmapData::readWrite);
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = bitmap.getPixelColour (x, y);
            const auto d = (float) (amount * latticeNoise (x, y, seed));
            bitmap.setPixelColour (x, y, Colour::fromFloatRGBA (juce::jlimit (0.0f, 1.0f, c.getFloatRed() + d),
                                                                juce::jlimit (0.0f, 1.0f, c.getFloatGreen() + d),
                                                                juce::jlimit (0.0f, 1.0f, c.getFloatBlue() + d), 1.0f));
        }
    }
}

// A shadow cast onto the inside of a recess by its upper and left walls.
void drawInnerShadow (Graphics& g, const Path& recess, Colour colour, int radius, Point<int> offset)
{
    Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (recess);
    Path outside;
    outside.addRectangle (recess.getBounds().expanded ((float) (radius * 2 + 8)));
    outside.addPath (recess);
    outside.setUsingNonZeroWinding (false);
    juce::DropShadow (colour, radius, offset).drawForPath (g, outside);
}

// The rim of a recess: its far (lower right) lip catches the light.
void drawRecessRim (Graphics& g, Rectangle<float> area, float corner)
{
    const juce::ColourGradient rim (grey (0.0, 0.55), area.getX(), area.getY(),
                                    grey (1.0, 0.16), area.getRight(), area.getBottom(), false);
    g.setGradientFill (rim);
    g.drawRoundedRectangle (area.expanded (0.5f), corner + 0.5f, 1.0f);
}

void drawRecess (Graphics& g, Rectangle<float> area, float corner, Colour fill, float shadowStrength = 0.85f)
{
    Path shape;
    shape.addRoundedRectangle (area, corner);
    g.setColour (fill);
    g.fillPath (shape);
    drawInnerShadow (g, shape, grey (0.0, shadowStrength), 5, { 1, 2 });
    drawRecessRim (g, area, corner);
}

void drawTextCentred (Graphics& g, const juce::String& text, const juce::Font& font, Point<float> centre, Colour colour)
{
    g.setFont (font);
    g.setColour (colour);
    const auto w = font.getStringWidthFloat (text) + 4.0f;
    g.drawText (text, Rectangle<float> (w, font.getHeight()).withCentre (centre), juce::Justification::centred, false);
}

// Lettering screened onto the panel: light paint with the faintest dark edge
// below, as ink has a little thickness.
void drawLegend (Graphics& g, const juce::String& text, const juce::Font& font, Point<float> centre, double brightness = 0.80)
{
    drawTextCentred (g, text, font, centre.translated (0.0f, 0.8f), grey (0.0, 0.45));
    drawTextCentred (g, text, font, centre, Colour::fromFloatRGBA ((float) brightness, (float) brightness, (float) (brightness * 0.97), 1.0f));
}

//------------------------------------------------------------------------------
// Needle meters

struct MarkGeometry
{
    double angle;     // from 12 o'clock, clockwise
    double radius;    // pivot to the mark's tip
};

MarkGeometry markGeometry (const ScaleMark& m)
{
    const auto dx = m.x - leftPivot.x, dy = m.y - leftPivot.y;
    return { std::atan2 (dx, -dy), std::hypot (dx, dy) };
}

Point<float> polar (Point<float> pivot, double angle, double radius)
{
    return { pivot.x + (float) (radius * std::sin (angle)), pivot.y - (float) (radius * std::cos (angle)) };
}

// A point between two marks (t from 0 to 1), at a given distance in from the
// marks' tips; the scale arc follows the marks even where they are not on a
// perfect circle.
Point<float> alongScale (Point<float> pivot, int from, double t, double inset)
{
    const auto a = markGeometry (scaleMarks[from]);
    const auto b = markGeometry (scaleMarks[juce::jmin (from + 1, markCount - 1)]);
    return polar (pivot, mix (a.angle, b.angle, t), mix (a.radius, b.radius, t) - inset);
}

Path scaleBand (Point<float> pivot, int fromMark, int toMark, double innerInset, double outerInset)
{
    Path band;
    constexpr int steps = 12;
    band.startNewSubPath (alongScale (pivot, fromMark, 0.0, outerInset));
    for (int m = fromMark; m < toMark; ++m)
        for (int k = 1; k < steps; ++k)
            band.lineTo (alongScale (pivot, m, (double) k / steps, outerInset));
    band.lineTo (alongScale (pivot, toMark, 0.0, outerInset));
    for (int m = toMark; m > fromMark; --m)
        for (int k = 0; k < steps; ++k)
            band.lineTo (alongScale (pivot, m - 1, 1.0 - (double) k / steps, innerInset));
    band.lineTo (alongScale (pivot, fromMark, 0.0, innerInset));
    band.closeSubPath();
    return band;
}

const Colour faceInk { 0xff17150f };
const Colour redInk { 0xffc4261a };

void drawMeter (Graphics& g, Image& image, const Fonts& fonts, int index)
{
    const auto dx = meterSpacing * (float) index;
    const auto window = leftMeterWindow.translated (dx, 0.0f);
    const auto pivot = leftPivot.translated (dx, 0.0f);

    Path windowShape;
    windowShape.addRoundedRectangle (window, 4.0f);

    {
        // Backlit, slightly warm card.
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (windowShape);
        g.setGradientFill (juce::ColourGradient (Colour (0xfffbf3d9), pivot.x - 8.0f, 70.0f,
                                                 Colour (0xffd8c9a2), pivot.x - 8.0f, 70.0f + 125.0f, true));
        g.fillRect (window);
    }
    addGrain (image, window.toNearestInt(), 0.012, 51 + (uint32_t) index);

    // Scale: a thin arc up to 0 dB, a red band above it, marks ending exactly
    // on the needle's calibration points.
    constexpr double arcInset = 10.0;
    g.setColour (faceInk);
    g.fillPath (scaleBand (pivot, 0, zeroMark, arcInset, arcInset - 1.2));
    g.setColour (redInk);
    g.fillPath (scaleBand (pivot, zeroMark, markCount - 1, arcInset, arcInset - 4.5));

    for (const auto& mark : scaleMarks)
    {
        const auto geo = markGeometry (mark);
        const auto numbered = isNumbered (mark.db);
        const auto inner = polar (pivot, geo.angle, geo.radius - (numbered ? 14.0 : 10.0));
        const auto tip = polar (pivot, geo.angle, geo.radius + 0.6);
        g.setColour (mark.db > 0 ? redInk : faceInk);
        g.drawLine ({ inner, tip }, numbered ? 1.8f : 1.2f);

        if (numbered)
        {
            const auto text = mark.db > 0 ? "+" + juce::String (mark.db)
                                          : (mark.db < 0 ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + juce::String (-mark.db)
                                                         : juce::String ("0"));
            drawTextCentred (g, text, fonts.make (true, 11.0f), polar (pivot, geo.angle, geo.radius + 10.5),
                             mark.db > 0 ? redInk : faceInk);
        }
    }

    drawTextCentred (g, "dB", fonts.make (false, 10.0f, 0.05f), { window.getX() + 22.0f, 128.0f }, faceInk.withAlpha (0.75f));

    // The shroud over the pivot; the needle comes out from under its dome,
    // and the window prints the meter's name on its flat part.
    {
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (windowShape);

        const auto shroudTop = 141.0f;
        const auto domeRadius = needleRootRadius - 1.0f;
        const juce::ColourGradient shroud (grey (0.16), 0.0f, pivot.y - domeRadius, grey (0.055), 0.0f, window.getBottom(), false);
        g.setGradientFill (shroud);
        g.fillRect (window.withTop (shroudTop));
        g.fillEllipse (Rectangle<float> (domeRadius * 2.0f, domeRadius * 2.0f).withCentre (pivot));

        const auto half = std::sqrt (domeRadius * domeRadius - (pivot.y - shroudTop) * (pivot.y - shroudTop));
        const auto domeStart = (float) std::asin (half / domeRadius);
        Path edge;
        edge.startNewSubPath (window.getX(), shroudTop + 0.5f);
        edge.lineTo (pivot.x - half, shroudTop + 0.5f);
        edge.addCentredArc (pivot.x, pivot.y, domeRadius - 0.5f, domeRadius - 0.5f, 0.0f, -domeStart, domeStart);
        edge.lineTo (window.getRight(), shroudTop + 0.5f);
        g.setColour (grey (1.0, 0.22));
        g.strokePath (edge, juce::PathStrokeType (1.0f));

        // Glass: a faint reflection of the light, upper left.
        Path glare;
        glare.startNewSubPath (window.getX(), window.getY());
        glare.lineTo (window.getX() + window.getWidth() * 0.62f, window.getY());
        glare.lineTo (window.getX(), window.getY() + window.getHeight() * 0.50f);
        glare.closeSubPath();
        g.setGradientFill (juce::ColourGradient (grey (1.0, 0.10), window.getX(), window.getY(),
                                                 grey (1.0, 0.0), window.getX() + 50.0f, window.getY() + 40.0f, false));
        g.fillPath (glare);
    }

    drawInnerShadow (g, windowShape, grey (0.0, 0.8), 6, { 2, 4 });
    g.setColour (grey (0.0, 0.9));
    g.drawRoundedRectangle (window, 4.0f, 1.0f);
}

void drawMeters (Graphics& g, Image& image, const Fonts& fonts)
{
    drawRecess (g, meterHousing, 7.0f, grey (0.045));
    drawMeter (g, image, fonts, 0);
    drawMeter (g, image, fonts, 1);
}

//------------------------------------------------------------------------------
// Knob seats, captions and value windows

void drawKnobSeat (Graphics& g, const Fonts& fonts, const KnobPlace& place)
{
    const auto c = place.centre();
    const auto s = place.scale();
    auto circle = [c] (float radius) { return Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (c); };

    // The knob's grey surround is partly transparent: what lies under it here
    // gives it depth. A soft shadow spreads beyond its edge.
    Path plate;
    plate.addEllipse (circle (knob::surroundRadius * s));
    juce::DropShadow (grey (0.0, 0.75), juce::roundToInt (9 * s), { juce::roundToInt (2 * s), juce::roundToInt (5 * s) }).drawForPath (g, plate);

    // The well the knob body stands in, seen through the gap around it.
    Path well;
    well.addEllipse (circle ((float) (knob::surroundInnerRadius + 1.0) * s));
    g.setColour (grey (0.025));
    g.fillPath (well);

    // Scale ends, printed outside the surround where the pointer's sweep begins and ends.
    const auto legendRadius = (knob::surroundRadius + 10.0) * s;
    const auto sweep = knob::sweepDegrees * pi / 180.0;
    const auto legendFont = fonts.make (false, 10.0f);
    drawLegend (g, place.minimumText, legendFont, polar (c, -sweep, legendRadius).translated (-3.0f, 2.0f), 0.62);
    drawLegend (g, place.maximumText, legendFont, polar (c, sweep, legendRadius).translated (3.0f, 2.0f), 0.62);

    drawLegend (g, place.caption, fonts.make (true, 10.5f, 0.16f),
                { c.x, c.y - (float) place.side() * 0.5f - 8.5f });

    const auto box = place.valueBox().toFloat().reduced (2.0f, 2.5f);
    drawRecess (g, box, 3.5f, grey (0.05));
}

//------------------------------------------------------------------------------
// Panel structure and lettering

void drawPanelEdges (Graphics& g)
{
    // Upper panel: lit top and left edges, dark right edge and a lip at the
    // bottom that reads as the window's edge in the compact view.
    g.setColour (grey (1.0, 0.13));  g.fillRect (0, 0, width, 1);
    g.setColour (grey (1.0, 0.06));  g.fillRect (0, 1, 1, compactHeight - 1);
    g.setColour (grey (0.0, 0.35));  g.fillRect (width - 1, 0, 1, compactHeight);
    g.setColour (grey (0.0, 0.18));  g.fillRect (0, compactHeight - 3, width, 1);
    g.setColour (grey (0.0, 0.40));  g.fillRect (0, compactHeight - 2, width, 1);
    g.setColour (grey (0.0, 0.70));  g.fillRect (0, compactHeight - 1, width, 1);

    // Lower panel: in the upper panel's shadow at its top.
    g.setGradientFill (juce::ColourGradient (grey (0.0, 0.55), 0.0f, (float) compactHeight,
                                             grey (0.0, 0.0), 0.0f, (float) compactHeight + 9.0f, false));
    g.fillRect (0, compactHeight, width, 9);
    g.setColour (grey (1.0, 0.05));  g.fillRect (0, compactHeight, 1, height - compactHeight);
    g.setColour (grey (0.0, 0.35));  g.fillRect (width - 1, compactHeight, 1, height - compactHeight);
    g.setColour (grey (0.0, 0.35));  g.fillRect (0, height - 2, width, 1);
    g.setColour (grey (0.0, 0.65));  g.fillRect (0, height - 1, width, 1);
}

void drawGroove (Graphics& g, Point<float> from, Point<float> to)
{
    const auto vertical = from.x == to.x;
    g.setColour (grey (0.0, 0.5));
    g.drawLine ({ from, to }, 1.0f);
    g.setColour (grey (1.0, 0.07));
    g.drawLine ({ from.translated (vertical ? 1.0f : 0.0f, vertical ? 0.0f : 1.0f),
                  to.translated (vertical ? 1.0f : 0.0f, vertical ? 0.0f : 1.0f) }, 1.0f);
}

void drawControlColumn (Graphics& g)
{
    drawGroove (g, { 589.5f, 14.0f }, { 589.5f, 236.0f });
    drawRecess (g, levelDisplay, 4.0f, Colour (0xff0b0c0e));
    g.setColour (grey (1.0, 0.05));
    g.drawLine (levelDisplay.getX() + 6.0f, levelDisplay.getCentreY() + 0.5f,
                levelDisplay.getRight() - 6.0f, levelDisplay.getCentreY() + 0.5f, 1.0f);
}

void drawBranding (Graphics& g, const Fonts& fonts)
{
    const auto name = fonts.make (true, 19.0f, 0.32f);
    const auto tagline = fonts.make (false, 9.0f, 0.22f);

    const float y = 212.0f;
    drawLegend (g, "VELTRANE", name, { 203.0f, y }, 0.86);
    drawLegend (g, juce::String ("ULVO  ") + juce::String (juce::CharPointer_UTF8 ("\xc2\xb7")) + "  LOOK-AHEAD PEAK LIMITER",
                tagline, { 203.0f, y + 17.0f }, 0.55);

    // The accent: a small lit bar either side of the name, in the controls' orange.
    g.setColour (Colour (0xffffa500).withAlpha (0.85f));
    g.fillRoundedRectangle (105.0f, y - 1.5f, 22.0f, 3.0f, 1.5f);
    g.fillRoundedRectangle (279.0f, y - 1.5f, 22.0f, 3.0f, 1.5f);

}

void drawLowerPanel (Graphics& g)
{
    for (const auto x : { 182.0f, 343.0f, 504.0f })
        drawGroove (g, { x, 270.0f }, { x, 418.0f });
}

Image draw (const Fonts& fonts, int scale)
{
    Image image (Image::ARGB, width * scale, height * scale, true);
    fillPanel (image, scale);

    {
        Graphics g (image);
        if (scale != 1)
            g.addTransform (juce::AffineTransform::scale ((float) scale));
        g.setImageResamplingQuality (Graphics::highResamplingQuality);
        drawPanelEdges (g);
        drawLowerPanel (g);
        drawMeters (g, image, fonts);
        for (const auto& place : knobPlaces)
            drawKnobSeat (g, fonts, place);
        drawControlColumn (g);
        drawBranding (g, fonts);
    }

    return image.convertedToFormat (Image::RGB);
}

//------------------------------------------------------------------------------
// The loudness panel: a strip of 690 x 190 px that the window adds under
// whichever view is open. It continues the lower panel's finish, with two
// recessed screens in the level display's black: the history on the left,
// the loudness figures and their controls on the right.

constexpr int panelHeight = 190;
const Rectangle<float> historyScreen { 12.0f, 12.0f, 428.0f, 166.0f };
const Rectangle<float> figuresScreen { 452.0f, 12.0f, 228.0f, 124.0f };

Image drawLoudnessPanel (int scale)
{
    Image image (Image::ARGB, width * scale, panelHeight * scale, true);
    {
        Image::BitmapData bitmap (image, Image::BitmapData::writeOnly);
        for (int py = 0; py < panelHeight * scale; ++py)
        {
            for (int px = 0; px < width * scale; ++px)
            {
                // The lower panel's finish, with grain of its own (the rows
                // continue below the window's, so the seeds move on too).
                const double x = (double) px / scale, y = (double) py / scale;
                const auto t = (y + 0.5) / panelHeight;
                auto v = 0.152 * (1.07 - 0.14 * t) * (1.02 - 0.05 * x / width);
                v += 0.011 * valueNoise (x * 0.013, (y + height) * 0.85, 41)
                   + 0.006 * valueNoise (x * 0.09, (y + height) * 2.3, 42)
                   + 0.0035 * latticeNoise (px, py + height * scale, 43);
                bitmap.setPixelColour (px, py, Colour::fromFloatRGBA ((float) (v * 0.975), (float) v, (float) (v * 1.035), 1.0f));
            }
        }
    }

    Graphics g (image);
    if (scale != 1)
        g.addTransform (juce::AffineTransform::scale ((float) scale));
    // In the shadow of whatever lies above it, with the window's edges.
    g.setGradientFill (juce::ColourGradient (grey (0.0, 0.55), 0.0f, 0.0f, grey (0.0, 0.0), 0.0f, 9.0f, false));
    g.fillRect (0, 0, width, 9);
    g.setColour (grey (1.0, 0.05));  g.fillRect (0, 0, 1, panelHeight);
    g.setColour (grey (0.0, 0.35));  g.fillRect (width - 1, 0, 1, panelHeight);
    g.setColour (grey (0.0, 0.35));  g.fillRect (0, panelHeight - 2, width, 1);
    g.setColour (grey (0.0, 0.65));  g.fillRect (0, panelHeight - 1, width, 1);

    drawGroove (g, { 446.0f, 16.0f }, { 446.0f, 174.0f });
    drawRecess (g, historyScreen, 4.0f, Colour (0xff0b0c0e));
    drawRecess (g, figuresScreen, 4.0f, Colour (0xff0b0c0e));

    return image.convertedToFormat (Image::RGB);
}
} // namespace background

//==============================================================================

bool writePng (const Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.failedToOpen())
        return false;

    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: veltrane-artwork <output folder>\n");
        return 2;
    }

    const auto outDir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! outDir.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", outDir.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto write = [&] (const Image& image, const char* name)
    {
        if (writePng (image, outDir.getChildFile (name)))
            return true;
        std::fprintf (stderr, "cannot write %s\n", name);
        return false;
    };

    if (! write (knob::drawStrip(), "knob_strip.png")
        || ! write (knob::drawStill2x(), "knob_still_2x.png")
        || ! write (knob::drawRing2x(), "knob_ring_2x.png"))
        return 1;

    const auto fontDir = juce::File ("/usr/share/fonts/truetype/liberation2");
    background::Fonts fonts;
    for (auto [name, face] : { std::pair { "LiberationSans-Regular.ttf", &fonts.regular },
                               std::pair { "LiberationSans-Bold.ttf", &fonts.bold } })
    {
        juce::MemoryBlock data;
        if (! fontDir.getChildFile (name).loadFileAsData (data))
        {
            std::fprintf (stderr, "cannot read %s (install fonts-liberation2)\n", name);
            return 1;
        }
        *face = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    }

    if (! write (background::draw (fonts, 1), "background.png")
        || ! write (background::draw (fonts, 2), "background_2x.png")
        || ! write (background::drawLoudnessPanel (1), "loudness_panel.png")
        || ! write (background::drawLoudnessPanel (2), "loudness_panel_2x.png"))
        return 1;

    return 0;
}
