// Random changes of the mode, the stereo link, the look-ahead and the
// threshold, at random blocks of 1 to 4096 samples, over material that
// catches a change at its worst: bursts entering at every distance from the
// change, a clipped full-band mix, tones near 0.45 of the rate. Each run is
// seeded and reproducible (the failure message names the seed).
//
// Held: sample peaks within +0.01 dB of the ceiling in sample-peak mode,
// true peaks within +0.05 dB by libebur128's BS.1770 meter in true-peak
// mode (and within what the mode holds in steady state by the ideal
// reconstruction), and no click at a link switch: the gain the limiter and
// the output gain apply together never steps there. The figures by the kind
// of change are printed. The applied gain is read
// against a twin processor that sees the same changes at an eighth of the
// level with its threshold at full scale, so it never limits and plays
// exactly what the limiter's line holds (the filtered audio or the plain
// one, as the modes hand over); an eighth is exact in float.
//
// `make test` runs one short run per rate and layout; VELTRANE_TRANSITION_RUNS
// (which `make soak` sets) runs that many seeds of every combination.
#include "processor/LimiterFilter.h"
#include "compressor/CompressorFilter.h"

#include "tests/support/IdealTruePeak.h"
#include "tests/support/LimiterRun.h"
#include "tests/support/TruePeakReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
using limiterrun::Audio;
using limiterrun::fromDb;

enum class Layout { mono, linked, unlinked };
// freshBursts: a burst only where true-peak mode is left, entering 1 to 200
// samples before, over the quiet tone.
enum class Material { bursts, clippedMix, nearNyquist, freshBursts };
const char* nameOf (Layout l) { return l == Layout::mono ? "mono" : l == Layout::linked ? "linked" : "unlinked"; }
const char* nameOf (Material m)
{
    return m == Material::bursts ? "bursts" : m == Material::clippedMix ? "clipped mix"
         : m == Material::nearNyquist ? "tones near 0.45 fs" : "bursts fresh at leaving true-peak mode";
}

// What changed at the start of a block.
enum Kind { trueOn = 1, trueOff = 2, link = 4, lookaheadKnob = 8, thresholdMove = 16 };
const char* const kindNames[] = { "true peak on", "true peak off", "link", "look-ahead", "threshold" };
constexpr int numKinds = 5, linkKind = 2, lookaheadKind = 3;

struct Block
{
    int start, size;
    bool truePeak, linked;
    float lookahead, thresholdDb;
    int changes;   // Kind bits
};

struct Case
{
    unsigned seed;
    double rate;
    Layout layout;
    Material material;
    bool autoGain;
    double seconds;
    // The lowest the Lookahead knob goes (up to 1).
    float knobLow = 0.2f;
};

std::string describe (const Case& c)
{
    return std::string (nameOf (c.material)) + ", " + nameOf (c.layout) + ", " + std::to_string ((int) c.rate)
           + " Hz, auto-gain " + (c.autoGain ? "on" : "off") + ", seed " + std::to_string (c.seed);
}

std::vector<Block> planBlocks (const Case& c, std::mt19937& random, int length)
{
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::vector<Block> blocks;
    auto knob = [&] { return (float) (c.knobLow + (1.0 - c.knobLow) * unit (random)); };
    Block b { 0, 0, unit (random) < 0.5, c.layout != Layout::unlinked, knob(), -6.0f, 0 };
    while (b.start < length)
    {
        // Sizes spread evenly over the octaves from 1 to 4096.
        b.size = std::min (length - b.start, (int) std::exp (unit (random) * std::log (4096.0)));
        b.changes = 0;
        if (! blocks.empty() && unit (random) < 0.45)
        {
            const double which = unit (random);
            if (which < 0.3)
                b.truePeak = ! b.truePeak, b.changes |= b.truePeak ? trueOn : trueOff;
            else if (which < 0.5 && c.layout != Layout::mono)
                b.linked = ! b.linked, b.changes |= link;
            else if (which < 0.75)
                b.lookahead = knob(), b.changes |= lookaheadKnob;
            else
                b.thresholdDb = (float) (-9.0 + 6.0 * unit (random)), b.changes |= thresholdMove;
            // Now and then two at once.
            if (unit (random) < 0.15)
                b.lookahead = knob(), b.changes |= lookaheadKnob;
        }
        blocks.push_back (b);
        b.start += b.size;
    }
    return blocks;
}

// The material, with bursts timed against the changes in the burst case:
// each change meets a burst that entered up to N + 100 samples before it or
// enters soon after.
Audio makeMaterial (const Case& c, std::mt19937& random, int length, int n, const std::vector<Block>& blocks)
{
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const double rate = c.rate;
    Audio x (c.layout == Layout::mono ? 1 : 2, std::vector<float> ((size_t) length, 0.0f));
    if (c.material == Material::bursts || c.material == Material::freshBursts)
    {
        const bool fresh = c.material == Material::freshBursts;
        for (int i = 0; i < length; ++i)
        {
            x[0][(size_t) i] = fromDb (-12.0) * (float) std::sin (2.0 * M_PI * 100.0 * i / rate);
            if (x.size() > 1)   // just under the threshold
                x[1][(size_t) i] = fromDb (-6.5) * (float) std::sin (2.0 * M_PI * 170.0 * i / rate + 0.5);
        }
        unsigned noise = (unsigned) random();
        for (const auto& b : blocks)
        {
            if (fresh ? (b.changes & trueOff) == 0 : b.changes == 0 || unit (random) < 0.2)
                continue;
            const int begin = fresh ? b.start - 1 - (int) (unit (random) * 200) : b.start - (int) (unit (random) * (n + 100)) + 20;
            const int count = fresh ? 200 + (int) (unit (random) * 300) : 200 + (int) (unit (random) * 1500);
            const int fade = 1 + (int) (unit (random) * 16);
            const int shape = (int) (unit (random) * 3);
            const auto channel = (size_t) (x.size() > 1 && unit (random) < 0.3 ? 1 : 0);
            for (int k = 0; k < count; ++k)
            {
                const int i = begin + k;
                if (i < 0 || i >= length)
                    continue;
                double v;
                if (shape == 0)   // true peaks 3 dB over the samples
                    v = std::sin (M_PI / 2.0 * i + M_PI / 4.0);
                else if (shape == 1)
                    v = std::sin (2.0 * M_PI * 0.45 * i + 0.3);
                else
                {
                    noise = noise * 1664525u + 1013904223u;
                    v = std::clamp (2.0 * ((double) (noise >> 8) / 8388608.0 - 1.0), -1.0, 1.0);
                }
                const double in = k < fade ? 0.5 - 0.5 * std::cos (M_PI * k / fade) : 1.0;
                const double out = k >= count - 64 ? 0.5 + 0.5 * std::cos (M_PI * (k - (count - 64)) / 64.0) : 1.0;
                const auto mixed = (1.0 - in * out) * x[channel][(size_t) i] + in * out * v;
                x[channel][(size_t) i] = (float) mixed;
            }
        }
    }
    else if (c.material == Material::clippedMix)
    {
        const auto mix = reference::fullBandSignals (rate, length)[0].samples;
        x[0] = mix;
        if (x.size() > 1)
            for (int i = 0; i < length; ++i)
                x[1][(size_t) i] = 0.7f * mix[(size_t) (length - 1 - i)];
    }
    else
    {
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            x[0][(size_t) i] = (float) ((0.6 + 0.4 * std::sin (2.0 * M_PI * 3.0 * t)) * std::sin (2.0 * M_PI * 0.45 * i + 0.3));
            if (x.size() > 1)
                x[1][(size_t) i] = (float) (0.5 * std::sin (2.0 * M_PI * 0.44 * i + 1.1));
        }
    }
    // Silence at the end, so that everything comes out.
    for (auto& channel : x)
        for (int i = length - 2 * n - 64; i < length; ++i)
            channel[(size_t) i] *= i < length - 2 * n ? (float) (0.5 + 0.5 * std::cos (M_PI * (i - (length - 2 * n - 64)) / 64.0)) : 0.0f;
    return x;
}

struct Worst
{
    double ideal[numKinds + 1], bs1770[numKinds + 1], samples[numKinds + 1];
    int clicks[numKinds + 1], glideSteps[numKinds + 1];
    Worst()
    {
        std::fill (std::begin (ideal), std::end (ideal), -100.0);
        std::fill (std::begin (bs1770), std::end (bs1770), -100.0);
        std::fill (std::begin (samples), std::end (samples), -100.0);
        std::fill (std::begin (clicks), std::end (clicks), 0);
        std::fill (std::begin (glideSteps), std::end (glideSteps), 0);
    }
    void merge (const Worst& o)
    {
        for (int k = 0; k <= numKinds; ++k)
        {
            ideal[k] = std::max (ideal[k], o.ideal[k]);
            bs1770[k] = std::max (bs1770[k], o.bs1770[k]);
            samples[k] = std::max (samples[k], o.samples[k]);
            clicks[k] += o.clicks[k];
            glideSteps[k] += o.glideSteps[k];
        }
    }
    double worstIdeal() const { return *std::max_element (std::begin (ideal), std::end (ideal)); }
    double worstBs1770() const { return *std::max_element (std::begin (bs1770), std::end (bs1770)); }
    double worstSamples() const { return *std::max_element (std::begin (samples), std::end (samples)); }
    int allClicks() const { return std::accumulate (std::begin (clicks), std::end (clicks), 0); }
};

// Runs one case: returns the worst overs (dB over the ceiling in force:
// sample peaks in sample-peak mode, true peaks in true-peak mode) and the
// clicks, by the kind of change that came last before them (index numKinds:
// none within 2N samples).
Worst runCase (const Case& c)
{
    std::mt19937 random (c.seed);
    const int rateHz = (int) c.rate;
    const int n = LimiterFilter::maxLookaheadFor (rateHz);
    const int length = (int) (c.seconds * c.rate) + 3 * n;
    const auto blocks = planBlocks (c, random, length);
    const auto in = makeMaterial (c, random, length, n, blocks);
    Audio quiet (in);
    for (auto& channel : quiet)
        for (auto& v : channel)
            v *= 0.125f;

    constexpr float ceilingParameter = 0.05f;   // -1 dB with auto-gain on
    auto p = limiterrun::limiter (c.rate, -6.0f, false, 0.2f, true, 4096);
    auto twin = limiterrun::limiter (c.rate, 0.0f, false, 0.2f, true, 4096);
    for (auto* q : { p.get(), twin.get() })
        q->setParameter (LimiterFilter::ditherIndex, 0.0f);
    if (c.autoGain)
    {
        p->setParameter (LimiterFilter::ceilingIndex, ceilingParameter);
        p->setParameter (LimiterFilter::autoGainIndex, 1.0f);
    }
    const float unityGain = OutputGain::linearFor (1.0f / 3.0f);

    Audio out (in.size(), std::vector<float> ((size_t) length)), reference (out);
    std::vector<int> halfLookahead (blocks.size());
    juce::MidiBuffer midi;
    for (size_t k = 0; k < blocks.size(); ++k)
    {
        const auto& b = blocks[k];
        for (auto* q : { p.get(), twin.get() })
        {
            q->setTruePeak (b.truePeak);
            q->setParameter (LimiterFilter::stereoLinkIndex, b.linked ? 1.0f : 0.0f);
            q->setParameter (LimiterFilter::lookaheadIndex, b.lookahead);
        }
        p->setParameter (LimiterFilter::thresholdIndex, -b.thresholdDb / 20.0f);
        using Run = std::tuple<LimiterFilter*, const Audio*, Audio*>;
        for (auto [q, source, sink] : { Run { p.get(), &in, &out }, Run { twin.get(), &quiet, &reference } })
        {
            juce::AudioBuffer<float> buffer ((int) in.size(), b.size);
            for (size_t ch = 0; ch < in.size(); ++ch)
                buffer.copyFrom ((int) ch, 0, (*source)[ch].data() + b.start, b.size);
            q->processBlock (buffer, midi);
            for (size_t ch = 0; ch < in.size(); ++ch)
                std::copy_n (buffer.getReadPointer ((int) ch), b.size, (*sink)[ch].begin() + b.start);
        }
        halfLookahead[k] = p->getGainComputer().getSmoothingHalf();
    }

    // Per output sample: its block, the ceiling in force, the kind of the
    // last change within 2N samples before it, whether true-peak mode held
    // it (far enough from a switch of the mode, below) and the
    // shortest smoothing it met.
    const bool modeRuns = c.rate >= LimiterFilter::lowestTruePeakRateHz();
    // The other mode's samples (clipped noise whose true peaks sample-peak
    // mode lets through up to 3 dB over) ring in the ideal reconstruction
    // for hundreds of samples: +0.24 dB read 200 samples into true-peak mode
    // came from the stretch before the switch and was +0.01 without it. So
    // the true-peak stretches are reconstructed on their own, the other
    // mode's samples faded out over 16 samples at each switch and left out,
    // and within 96 samples of a switch the samples are held instead.
    constexpr int ringing = 96, fade = 16;
    std::vector<float> ceiling ((size_t) length);
    std::vector<int> kindAt ((size_t) length, numKinds), shortest ((size_t) length);
    std::vector<char> truePeakHeld ((size_t) length), switchedOn ((size_t) length, 0), inTruePeak ((size_t) length),
        lookaheadMoved ((size_t) length);
    {
        size_t k = 0;
        int lastChange = -1000000, lastKind = numKinds, lastModeSwitch = -1000000, lastLookahead = -1000000;
        std::vector<std::pair<int, float>> recent;   // (start, threshold) of blocks within N
        for (int t = 0; t < length; ++t)
        {
            while (k + 1 < blocks.size() && blocks[k + 1].start <= t)
                ++k;
            const auto& b = blocks[k];
            if (t == b.start)
            {
                if (b.changes != 0)
                {
                    lastChange = t;
                    for (int kind = 0; kind < numKinds; ++kind)
                        if ((b.changes & (1 << kind)) != 0)
                            lastKind = kind;
                }
                if ((b.changes & (trueOn | trueOff)) != 0)
                    lastModeSwitch = t;
                if ((b.changes & lookaheadKnob) != 0)
                    lastLookahead = t;
                if ((b.changes & trueOn) != 0)
                    switchedOn[(size_t) t] = 1;
                recent.push_back ({ t, b.thresholdDb });
            }
            kindAt[(size_t) t] = t - lastChange <= 2 * n ? lastKind : numKinds;
            lookaheadMoved[(size_t) t] = t - lastLookahead <= 2 * n;
            if (c.autoGain)
                ceiling[(size_t) t] = fromDb (-20.0 * ceilingParameter);
            else
            {
                // A lowered threshold reaches the samples already in the
                // line over the look-ahead: until then the higher one holds.
                while (recent.size() > 1 && recent[1].first <= t - n)
                    recent.erase (recent.begin());
                float highest = -100.0f;
                for (auto& r : recent)
                    highest = std::max (highest, r.second);
                ceiling[(size_t) t] = fromDb (highest) * unityGain;
            }
            int m = halfLookahead[k];
            for (size_t j = k; j > 0 && blocks[j].start > t - 2 * n; --j)
                m = std::min (m, halfLookahead[j - 1]);
            shortest[(size_t) t] = m;
            inTruePeak[(size_t) t] = modeRuns && b.truePeak;
            truePeakHeld[(size_t) t] = inTruePeak[(size_t) t] && t - lastModeSwitch >= ringing;
        }
        // ... and 32 samples before a switch of the mode.
        for (const auto& b : blocks)
            if ((b.changes & (trueOn | trueOff)) != 0)
                for (int t = std::max (0, b.start - ringing); t < b.start; ++t)
                    truePeakHeld[(size_t) t] = 0;
    }

    Worst worst;
    auto note = [] (double& slot, double overDb) { slot = std::max (slot, overDb); };
    // VELTRANE_TRANSITION_VERBOSE=1: each failure with the blocks around it.
    const bool verbose = std::getenv ("VELTRANE_TRANSITION_VERBOSE") != nullptr;
    int explained = 0;
    auto explain = [&] (int t, size_t ch, double value, const char* what)
    {
        if (++explained > 400)
            return;
        std::printf ("  %s %+.3f at %d (channel %d, %s):", what, value, t, (int) ch, describe (c).c_str());
        for (size_t k = 0; k < blocks.size(); ++k)
            if (blocks[k].start + blocks[k].size > t - 2 * n && blocks[k].start <= t)
                std::printf (" [%d+%d %s %s L%d thr%.1f ch%d]", blocks[k].start, blocks[k].size,
                             blocks[k].truePeak ? "TP" : "SP", blocks[k].linked ? "lnk" : "unl", 2 * halfLookahead[k],
                             blocks[k].thresholdDb, blocks[k].changes);
        std::printf ("\n");
    };
    for (size_t ch = 0; ch < out.size(); ++ch)
    {
        std::vector<float> alone (out[ch]);
        {
            auto faded = [] (int distance) {
                return distance < fade ? (float) (0.5 - 0.5 * std::cos (M_PI * distance / fade)) : 1.0f;
            };
            for (int t = 0, last = -1000000; t < length; ++t)
                if (! inTruePeak[(size_t) t])
                    alone[(size_t) t] = 0.0f, last = t;
                else
                    alone[(size_t) t] *= faded (t - last);
            for (int t = length - 1, next = 1000000; t >= 0; --t)
                if (! inTruePeak[(size_t) t])
                    next = t;
                else
                    alone[(size_t) t] *= faded (next - t);
        }
        const auto peaks = reference::idealTruePeaksPerSample (alone);
        for (int t = 0; t < length; ++t)
        {
            const int kind = kindAt[(size_t) t];
            const double limit = ceiling[(size_t) t];
            const double over = truePeakHeld[(size_t) t] ? reference::toDb (peaks[(size_t) t] / limit)
                                                         : reference::toDb (std::abs (out[ch][(size_t) t]) / limit);
            note (truePeakHeld[(size_t) t] ? worst.ideal[kind] : worst.samples[kind], over);
            if (verbose && over > (truePeakHeld[(size_t) t] ? 0.06 : 0.011))
                explain (t, ch, over, truePeakHeld[(size_t) t] ? "true peak" : "sample");
        }

        // Clicks: the applied gain, out / reference, where the reference is
        // far enough from zero to read it. A step shows as a first
        // difference that stands out from both its neighbours, on the same
        // side, by more than two moving averages of M can bend the gain's
        // slope in a sample (2 / M^2 each over targets within 0..1, the
        // limiter's and the output gain's, scaled by the output gain). A
        // bend of the slope (a glide to a new look-ahead starting or
        // ending) is no step: there the difference stays near one of its
        // neighbours. The switch into true-peak mode may step down at its
        // first sample: the true peaks still to leave can need more than
        // the samples did.
        // A glide of one or two entries (a knob move of a sample or two of
        // look-ahead) is all start and end: the second average lets one
        // entry more go, or one less, in a single sample, which moves the
        // gain by (its average - its oldest entry) / M, about what the gain
        // already moves in a sample while its first averages run one way.
        // Within 2N of a look-ahead change (whatever came after it) a step
        // no larger than the gain's own move beside it is counted apart
        // (glide steps), not as a click.
        std::vector<double> gain ((size_t) length, NAN);
        for (int t = 0; t < length; ++t)
        {
            const double r = 8.0 * (double) reference[ch][(size_t) t];
            if (std::abs (r) > 1.0e-4)
                gain[(size_t) t] = (double) out[ch][(size_t) t] / r;
        }
        for (int t = 2; t + 1 < length; ++t)
        {
            const double g[4] = { gain[(size_t) t - 2], gain[(size_t) t - 1], gain[(size_t) t], gain[(size_t) t + 1] };
            if (std::isnan (g[0]) || std::isnan (g[1]) || std::isnan (g[2]) || std::isnan (g[3]) || switchedOn[(size_t) t])
                continue;
            const double d0 = g[1] - g[0], d1 = g[2] - g[1], d2 = g[3] - g[2];
            const double m = shortest[(size_t) t];
            const double e0 = d1 - d0, e2 = d1 - d2;
            const double excess = e0 * e2 > 0.0 ? std::min (std::abs (e0), std::abs (e2)) : 0.0;
            const double bend = std::max (1.0, g[2]) * 4.0 / (m * m) + 1.0e-6;
            if (excess > bend)
            {
                const int kind = kindAt[(size_t) t];
                if (lookaheadMoved[(size_t) t] && excess <= bend + std::max (std::abs (d0), std::abs (d2)))
                {
                    ++worst.glideSteps[kind];
                    if (verbose)
                        explain (t, ch, excess, "glide step");
                    continue;
                }
                ++worst.clicks[kind];
                if (verbose)
                    explain (t, ch, excess, "click");
            }
        }
    }

    // BS.1770 over stretches of 4N samples (overlapping by N) held in
    // true-peak mode throughout, faded in and out over 16 samples so that
    // cutting them out adds no edge, against the highest ceiling in them.
    for (int start = 0; start + 4 * n <= length; start += 3 * n)
    {
        bool held = true;
        float limit = 0.0f;
        int kind = numKinds;
        for (int t = start; t < start + 4 * n && held; ++t)
        {
            held = truePeakHeld[(size_t) t] != 0;
            limit = std::max (limit, ceiling[(size_t) t]);
            if (kindAt[(size_t) t] != numKinds)
                kind = kindAt[(size_t) t];
        }
        if (! held)
            continue;
        Audio stretch (out.size());
        std::vector<const float*> pointers;
        for (size_t ch = 0; ch < out.size(); ++ch)
        {
            stretch[ch].assign (out[ch].begin() + start, out[ch].begin() + start + 4 * n);
            for (int i = 0; i < fade; ++i)
            {
                const auto gain = (float) (0.5 - 0.5 * std::cos (M_PI * i / (double) fade));
                stretch[ch][(size_t) i] *= gain;
                stretch[ch][(size_t) (4 * n - 1 - i)] *= gain;
            }
            pointers.push_back (stretch[ch].data());
        }
        note (worst.bs1770[kind], reference::toDb (reference::bs1770TruePeak (pointers, 4 * n, c.rate) / limit));
    }
    return worst;
}

void runAll (const std::vector<Case>& cases)
{
    Worst all;
    // By the ideal reconstruction, each material's worst in steady true-peak
    // mode (no change within 2N) over the run.
    double steadyIdeal[4] = { -100.0, -100.0, -100.0, -100.0 };
    std::vector<std::pair<const Case*, Worst>> results;
    const char* only = std::getenv ("VELTRANE_TRANSITION_SEED");
    for (const auto& c : cases)
    {
        if (only != nullptr && (unsigned) std::atoi (only) != c.seed)
            continue;
        const auto w = runCase (c);
        const auto what = describe (c);
        // Sample peaks within +0.01 dB after every change. Steady, sample-peak
        // mode leaks what the one target in 2M - 1 that does not hold the
        // sample leaving asks for, (A - T) / M^2: at 22.05 kHz, with the
        // averages as short as 11, up to +0.016 dB on the clipped mix. That is
        // the mode's steady output, kept as it is to the bit.
        for (int k = 0; k < numKinds; ++k)
        {
            EXPECT_LE (w.samples[k], 0.01) << what << ", last change " << kindNames[k];
        }
        EXPECT_LE (w.samples[numKinds], 0.02) << what << ", no change within 2N";
        EXPECT_LE (w.worstBs1770(), 0.05) << what;
        // Link switches, look-ahead changes and steady limiting never step
        // the gain (a look-ahead change bends its slope, no more).
        EXPECT_EQ (w.clicks[linkKind] + w.clicks[lookaheadKind] + w.clicks[numKinds], 0) << what;
        double& steady = steadyIdeal[(int) c.material];
        steady = std::max (steady, w.ideal[numKinds]);
        results.push_back ({ &c, w });
        all.merge (w);
    }
    // The ideal reconstruction reads up to +0.14 dB on the bursts in steady
    // true-peak mode already: their hard edits into clipped noise ring in it
    // over more samples than any look-ahead sees (BS.1770's
    // interpolator, which the detector follows, reads them within +0.01).
    // A change may add at most +0.05 dB to what the same material reads
    // steady in the same run.
    for (const auto& [c, w] : results)
    {
        const double steady = steadyIdeal[(int) c->material];
        if (steady <= -100.0)
            continue;
        for (int k = 0; k < numKinds; ++k)
        {
            EXPECT_LE (w.ideal[k], steady + 0.05) << describe (*c) << ", last change " << kindNames[k];
        }
    }
    std::printf ("worst over the ceiling (dB) and clicks, by the last change within 2N samples\n"
                 "(sample peaks in sample-peak mode, true peaks in true-peak mode):\n");
    std::printf ("%-14s %13s %13s %13s %7s %12s\n", "", "sample peaks", "ideal", "BS.1770", "clicks", "glide steps");
    for (int k = 0; k <= numKinds; ++k)
        std::printf ("%-14s %+13.3f %+13.3f %+13.3f %7d %12d\n", k < numKinds ? kindNames[k] : "none",
                     all.samples[k], all.ideal[k], all.bs1770[k], all.clicks[k], all.glideSteps[k]);
    std::printf ("steady true-peak mode by the ideal reconstruction: bursts %+.3f, clipped mix %+.3f, tones near 0.45 fs %+.3f, "
                 "fresh bursts %+.3f\n", steadyIdeal[0], steadyIdeal[1], steadyIdeal[2], steadyIdeal[3]);
}
} // namespace

// Leaving true-peak mode with the knob above the mode's longest look-ahead
// also lengthens the line, over samples the mode's detector has not read
// yet. A quiet tone, then a burst 12 dB louder that entered the processor
// `age` samples before the switch: every sample leaves at the threshold.
// (The window was once rebuilt from detector values not yet written, one
// lap of the ring old, and the smoothing seeded from them: +3.8 dB over at
// 44.1 kHz.)
TEST (Transitions, LeavingTruePeakModeWithALongerLookaheadLetsNoSampleOver)
{
    const float thresholdDb = -6.0f;
    double worst = -100.0;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (Layout layout : { Layout::mono, Layout::linked, Layout::unlinked })
            for (int age : { 1, 40, 73, 79, 81, 120, 200 })
            {
                auto p = limiterrun::limiter (rate, thresholdDb, true, 1.0f, layout != Layout::unlinked);
                const int n = p->getLatencySamples();
                const int switchAt = 16 * 512;
                std::vector<float> x ((size_t) switchAt + 4096);
                for (int i = 0; i < (int) x.size(); ++i)
                    x[(size_t) i] = i < switchAt - age ? fromDb (-12.0) * (float) std::sin (2.0 * M_PI * 100.0 * i / rate)
                                                       : fromDb (3.0) * (float) std::sin (M_PI / 2.0 * i + M_PI / 4.0);
                for (int i = (int) x.size() - 2 * n; i < (int) x.size(); ++i)
                    x[(size_t) i] = 0.0f;
                Audio in { x };
                if (layout != Layout::mono)
                    in.push_back (std::vector<float> (x.size(), 0.0f));
                const auto out = limiterrun::render (*p, in, 512, [&] (int block) {
                    if (block == 16)
                        p->setTruePeak (false);
                });
                float loudest = 0.0f;
                for (size_t i = (size_t) switchAt; i < x.size(); ++i)
                    loudest = std::max (loudest, std::abs (out[0][i]));
                const double over = reference::toDb (loudest) - thresholdDb;
                worst = std::max (worst, over);
                EXPECT_LE (over, 0.01) << nameOf (layout) << " at " << rate << " Hz, burst " << age
                                       << " samples old at the switch";
            }
    std::printf ("largest sample peak after leaving true-peak mode: %+.3f dB\n", worst);
}

// A knob move up while the smoothing still shrinks from a move down: the
// averages grow keeping their oldest target, and once they stop, the span
// goes on rising through the entries written meanwhile to 2M - 1 of the new
// length. A target worked out over the line as it was before it was laid
// longer must not be among them. Full scale enters at the start and leaves
// N later; every target before it reaches the line is 1, so any one still
// in a gain when full scale leaves lets it out over. (The growth once
// checked only the span where it ended: +0.15 dB over.)
TEST (Transitions, LookaheadGrowthAfterAShrinkKeepsNoTargetItsLineMissed)
{
    using Channels = LookaheadGainComputer::Channels;
    struct Move { int at, lookahead; };
    struct Plan { int n; Move moves[3]; };
    const Plan plans[] = {
        { 960, { { 0, 544 }, { 278, 310 }, { 395, 706 } } },   // 192 kHz, the knob at 0.57, 0.32, 0.74
        { 480, { { 0, 272 }, { 139, 156 }, { 198, 352 } } },
    };
    const float threshold = 0.5f;
    for (const auto& plan : plans)
    {
        LookaheadGainComputer g;
        g.prepare (plan.n, plan.moves[0].lookahead);
        float worst = 0.0f;
        for (int t = 0, next = 0; t < 4 * plan.n; ++t)
        {
            if (next < 3 && plan.moves[next].at == t)
                g.moveTo (plan.moves[next++].lookahead, Channels::single, false);
            float delayed;
            const float gain = g.processSingle (1.0f, threshold, delayed);
            worst = std::max (worst, delayed * gain);
        }
        EXPECT_LE (reference::toDb (worst / threshold), 0.001) << "N " << plan.n;
    }
}

// Linking and unlinking in true-peak mode, one channel limited hard and the
// other a low tone just under the threshold, 48 switches: no true peak over
// by either meter. (Linking used to drop the quieter channel's gain to the
// shared one in one sample, and that step rang +0.42 dB over.)
TEST (Transitions, LinkSwitchesInTruePeakModeStepNoGain)
{
    const float thresholdDb = -10.0f;
    const double rate = 48000.0;
    const int switchEvery = 4 * 512;
    std::vector<float> loud ((size_t) (49 * switchEvery)), quiet (loud.size());
    for (size_t i = 0; i < loud.size(); ++i)
    {
        loud[i] = 0.9f * (float) std::sin (2.0 * M_PI * 1000.0 * (double) i / rate);
        quiet[i] = fromDb (thresholdDb - 0.5) * (float) std::sin (2.0 * M_PI * 100.0 * (double) i / rate + 0.3);
    }
    for (size_t i = loud.size() - 2048; i < loud.size(); ++i)
        loud[i] = quiet[i] = 0.0f;
    auto p = limiterrun::limiter (rate, thresholdDb, true, 0.2f, false);
    const auto out = limiterrun::render (*p, { loud, quiet }, 512, [&] (int block) {
        if (block % 4 == 0)
            p->setParameter (LimiterFilter::stereoLinkIndex, (block / 4) % 2 == 0 ? 0.0f : 1.0f);
    });
    const auto overs = limiterrun::oversOf ({ out[1] }, rate, thresholdDb);
    std::printf ("quieter channel over the threshold through 48 link switches: %+.3f dB (ideal), %+.3f dB (BS.1770)\n",
                 overs.ideal, overs.bs1770);
    EXPECT_LE (overs.ideal, 0.05);
    EXPECT_LE (overs.bs1770, 0.05);
}

// One seeded run per rate and layout, the material and the auto-gain
// switch taking turns; then bursts at 44.1 kHz with the Lookahead knob
// above the longest look-ahead true-peak mode runs with (0.65 there), where
// leaving the mode also lengthens the line.
TEST (Transitions, RandomChangesHoldTheCeiling)
{
    std::vector<Case> cases;
    unsigned seed = 1;
    int turn = 0;
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (Layout layout : { Layout::mono, Layout::linked, Layout::unlinked })
        {
            const auto material = (Material) (turn % 3);
            cases.push_back ({ seed++, rate, layout, material, turn % 2 == 0, rate > 96000.0 ? 0.5 : 1.0 });
            ++turn;
        }
    for (Layout layout : { Layout::mono, Layout::linked, Layout::unlinked })
        cases.push_back ({ seed++, 44100.0, layout, Material::freshBursts, false, 1.0, 0.66f });
    runAll (cases);
}

// Many seeds of every combination: VELTRANE_TRANSITION_RUNS of them
// (`make soak`); skipped when it is not set.
TEST (Transitions, ManySeedsOfEveryCombination)
{
    const char* env = std::getenv ("VELTRANE_TRANSITION_RUNS");
    const int runs = env != nullptr ? std::atoi (env) : 0;
    if (runs <= 0)
        GTEST_SKIP() << "set VELTRANE_TRANSITION_RUNS";
    std::vector<Case> cases;
    for (int r = 0; r < runs; ++r)
        for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
            for (Layout layout : { Layout::mono, Layout::linked, Layout::unlinked })
                for (Material material : { Material::bursts, Material::clippedMix, Material::nearNyquist })
                    for (bool autoGain : { false, true })
                        cases.push_back ({ 1000u + (unsigned) cases.size(), rate, layout, material, autoGain, 2.0 });
    runAll (cases);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
