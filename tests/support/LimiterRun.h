#pragma once

// Running the whole processor over prepared audio, as the limiter tests do:
// a render in blocks with a hook before each block, a limiter alone (the
// pre-stage bypassed, auto-gain off, unity output gain), and the output's
// overs by both true-peak yardsticks.

#include "processor/LimiterFilter.h"
#include "compressor/CompressorFilter.h"

#include "tests/support/IdealTruePeak.h"
#include "tests/support/TruePeakReference.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace limiterrun
{
using Audio = std::vector<std::vector<float>>;

// The audio in blocks of blockSize (the last one shorter); beforeBlock runs
// before each block with its number.
inline Audio render (LimiterFilter& p, const Audio& in, int blockSize,
                     const std::function<void (int block)>& beforeBlock = {})
{
    const int channels = (int) in.size();
    const int length = (int) in[0].size();
    Audio out (in.size(), std::vector<float> ((size_t) length));
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0, block = 0; start < length; start += blockSize, ++block)
    {
        if (beforeBlock)
            beforeBlock (block);
        const int n = std::min (blockSize, length - start);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, in[(size_t) c].data() + start, n);
        p.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy_n (buffer.getReadPointer (c), n, out[(size_t) c].begin() + start);
    }
    return out;
}

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
// The limiter alone at a threshold: pre-stage bypassed, auto-gain off (so
// the threshold leaves the gain where it is), unity output gain.
inline std::unique_ptr<LimiterFilter> limiter (double rate, float thresholdDb, bool truePeak, float lookahead,
                                               bool linked = true, int maxBlock = 512)
{
    auto p = std::make_unique<LimiterFilter>();
    p->getCompressor().setParameter (13, 1.0f);
    p->prepareToPlay (rate, maxBlock);
    p->setParameter (LimiterFilter::autoGainIndex, 0.0f);
    p->setParameter (LimiterFilter::gainIndex, 1.0f / 3.0f);
    p->setParameter (LimiterFilter::thresholdIndex, -thresholdDb / 20.0f);
    p->setParameter (LimiterFilter::lookaheadIndex, lookahead);
    p->setParameter (LimiterFilter::stereoLinkIndex, linked ? 1.0f : 0.0f);
    p->setTruePeak (truePeak);
    return p;
}
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

// dB over the threshold by the ideal reconstruction (largest over the
// channels) and by libebur128's BS.1770 meter.
struct Overs
{
    double ideal, bs1770;
};

inline Overs oversOf (const Audio& out, double rate, float thresholdDb)
{
    double ideal = 0.0;
    std::vector<const float*> channels;
    for (const auto& c : out)
    {
        ideal = std::max (ideal, reference::idealTruePeak (c));
        channels.push_back (c.data());
    }
    const double bs1770 = reference::bs1770TruePeak (channels, (long) out[0].size(), rate);
    return { reference::toDb (ideal) - thresholdDb, reference::toDb (bs1770) - thresholdDb };
}

inline float fromDb (double db) { return (float) std::pow (10.0, db / 20.0); }
} // namespace limiterrun
