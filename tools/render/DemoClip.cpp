#include "DemoClip.h"

#include <cmath>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double beatSeconds = 0.5;       // 120 beats per minute
constexpr double clipSeconds = 10.0;      // five bars of 4/4
constexpr double loudestPeak = 1.6;       // about +4 dBFS before limiting

double noteHz (int midiNote) { return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0); }

// A minor, F major, C major, G major; one chord per bar, the fifth bar
// returns to A minor.
const int chordRoots[] { 57, 53, 48, 55, 57 };
const int chordThirds[] { 3, 4, 4, 4, 3 };

}

juce::AudioBuffer<float> makeDemoClip (double sampleRate)
{
    const int length = (int) std::lround (clipSeconds * sampleRate);
    juce::AudioBuffer<float> clip (2, length);
    clip.clear();
    float* left = clip.getWritePointer (0);
    float* right = clip.getWritePointer (1);

    juce::Random random (20240611);
    double kickPhase = 0.0, bassPhase = 0.0, bassLow = 0.0, hatPrev = 0.0;
    double chordPhases[3][2] {};

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const double beat = t / beatSeconds;
        const int bar = std::min ((int) (beat / 4.0), 4);
        const double inBeat = std::fmod (beat, 1.0) * beatSeconds;         // seconds since the beat
        const double inEighth = std::fmod (beat * 2.0, 1.0) * beatSeconds * 0.5;
        const int beatInBar = (int) std::fmod (beat, 4.0);

        // Kick on 1 and 3, plus a pickup on the last eighth of every bar.
        double kick = 0.0;
        {
            const bool onBeat = beatInBar == 0 || beatInBar == 2;
            const bool pickup = beatInBar == 3 && std::fmod (beat, 1.0) >= 0.5;
            const double since = pickup ? inEighth : inBeat;
            if (onBeat || pickup)
            {
                const double hz = 45.0 + 95.0 * std::exp (-since * 30.0);
                kickPhase += 2.0 * pi * hz / sampleRate;
                kick = std::sin (kickPhase) * std::exp (-since * 7.0) + 0.3 * std::exp (-since * 400.0);
            }
            else
                kickPhase = 0.0;
        }

        // Snare on 2 and 4: a tone and a burst of noise.
        double snare = 0.0;
        if (beatInBar == 1 || beatInBar == 3)
            snare = 0.35 * std::sin (2.0 * pi * 190.0 * inBeat) * std::exp (-inBeat * 30.0)
                  + 0.55 * (random.nextDouble() * 2.0 - 1.0) * std::exp (-inBeat * 16.0);

        // Closed hats on every eighth: differenced noise is bright.
        const double noise = random.nextDouble() * 2.0 - 1.0;
        const double hat = 0.22 * (noise - hatPrev) * std::exp (-inEighth * 70.0);
        hatPrev = noise;

        // Bass: a low-passed sawtooth on the chord's root, re-struck every eighth.
        const double bassHz = noteHz (chordRoots[bar] - 24);
        bassPhase = std::fmod (bassPhase + bassHz / sampleRate, 1.0);
        const double saw = 2.0 * bassPhase - 1.0;
        bassLow += (saw - bassLow) * 0.04;
        const double bass = 0.55 * bassLow * (0.6 + 0.4 * std::exp (-inEighth * 12.0));

        // Chords: root, third and fifth, each voice a soft triangle,
        // detuned differently left and right for width.
        double chordL = 0.0, chordR = 0.0;
        const int notes[] { chordRoots[bar], chordRoots[bar] + chordThirds[bar], chordRoots[bar] + 7 };
        const double swell = 0.75 + 0.25 * std::sin (2.0 * pi * t / (4.0 * beatSeconds));
        for (int v = 0; v < 3; ++v)
        {
            for (int side = 0; side < 2; ++side)
            {
                const double hz = noteHz (notes[v]) * (side == 0 ? 0.9985 : 1.0015);
                double& ph = chordPhases[v][side];
                ph = std::fmod (ph + hz / sampleRate, 1.0);
                const double tri = 1.0 - 4.0 * std::abs (ph - 0.5);
                (side == 0 ? chordL : chordR) += 0.075 * swell * tri;
            }
        }

        left[i] = (float) (kick * 0.95 + snare * 0.9 + hat * 0.7 + bass + chordL);
        right[i] = (float) (kick * 0.95 + snare * 0.8 + hat * 1.0 + bass + chordR);
    }

    // Fade in and out over 20 ms so the clip starts and ends without a click.
    const int fade = (int) (0.02 * sampleRate);
    for (int i = 0; i < fade && i < length; ++i)
    {
        const float g = (float) i / (float) fade;
        for (int c = 0; c < 2; ++c)
        {
            clip.getWritePointer (c)[i] *= g;
            clip.getWritePointer (c)[length - 1 - i] *= g;
        }
    }

    const float peak = clip.getMagnitude (0, length);
    if (peak > 0.0f)
        clip.applyGain ((float) (loudestPeak / peak));
    return clip;
}
