#include "compressor/CompressorFilter.h"
#include "compressor/StateNumber.h"
#include "compressor/StateText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace compressor
{

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;

    // The key follower (published as parameter 10) rises fast and falls
    // fast: 10^-0.1 of the distance per sample up, 1 - 10^-0.45 down.
    constexpr float keyFollowerAttack = 0.7943282f;
    constexpr float keyFollowerRelease = 0.6451866f;

    // Below this the envelope and follower only cost denormal arithmetic.
    constexpr double flushLevel = 1.0e-10;

    constexpr float initialOutputPeak = 1.0e-6f;

    // Flags count as on for any value but 0; NaN is on.
    bool isOn (float value) noexcept { return value != 0.0f; }

    // Held output peak falls by 10 dB per second of the millisecond counter.
    float peakDecay (juce::uint32 now, juce::uint32 captureTime) noexcept
    {
        const auto elapsedMs = static_cast<std::int32_t> (now - captureTime);
        return std::pow (10.0f, (float) elapsedMs * 0.001f * -0.05f * 10.0f);
    }

    // Soft knee: a blend of the compressed gain and the unity gain, weighted
    // by how far the envelope is above or below the threshold. At an envelope
    // of 0 (and for subnormal envelopes, where the power overflows) the first
    // term is infinite; the curve's gain there is g itself.
    float softKneeGain (float envelopeLevel, float thresholdLinear, float negativeExponent, float g) noexcept
    {
        const float q = envelopeLevel / thresholdLinear;
        const float compressed = std::pow (q, negativeExponent);
        const double belowWeight = (double) thresholdLinear / ((double) envelopeLevel + 1.0e-6);
        const auto curve = (float) ((double) compressed * (double) g / (1.0 + belowWeight * belowWeight)
                                    + (double) g / (1.0 + (double) q * (double) q));
        return std::isfinite (curve) ? curve : g;
    }

    using Quad = CompressorFilter::Quad;
    using StereoDetector = CompressorFilter::StereoDetector;

    // The detector over a chunk of keys when only the envelopes are wanted
    // (not the filtered keys themselves). Returns the largest envelope of
    // the chunk (NaN aside).
    //
    // On x86-64 GCC builds these for AVX2 too (one blend instead of three
    // logic operations, no register copies), and the loader picks the build
    // for the processor; the arithmetic is the same on both.
   #if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
        && ! defined(__SANITIZE_THREAD__)
    #define VELTRANE_DETECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
   #else
    #define VELTRANE_DETECTOR_CLONES
   #endif

    VELTRANE_DETECTOR_CLONES
    float detectTwoKeys (StereoDetector& detector, const float* key0, const float* key1, int n, float* envelopes) noexcept
    {
        auto d = detector;   // a copy: the stores of envelopes cannot touch it
        float highest = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            const float env = d.step (key0[i], key1[i]);
            envelopes[i] = env;
            highest = env > highest ? env : highest;
        }

        detector = d;
        return highest;
    }

    VELTRANE_DETECTOR_CLONES
    float detectOneKey (BiquadSection& section, Quad& followers, Quad rise, Quad fall, const float* key, int n,
                        float* envelopes) noexcept
    {
        BiquadSection filter = section;
        Quad state = followers;
        float highest = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            // The larger of |s0| and a silent second key's 0 is |s0|.
            const float env = StereoDetector::follow (state, rise, fall, (float) std::abs (filter.step (key[i])));
            envelopes[i] = env;
            highest = env > highest ? env : highest;
        }

        section = filter;
        followers = state;
        return highest;
    }

    // atoi's reading of a decimal (blanks, a sign, digits up to the first
    // other character; no digits gives 0), saturating instead of overflowing.
    int parseLeadingInt (const juce::String& text) noexcept
    {
        auto p = text.toRawUTF8();

        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
            ++p;

        const bool negative = (*p == '-');

        if (*p == '-' || *p == '+')
            ++p;

        long long magnitude = 0;

        for (; *p >= '0' && *p <= '9'; ++p)
            magnitude = std::min (magnitude * 10 + (*p - '0'), (long long) INT_MAX);

        return (int) (negative ? -magnitude : magnitude);
    }

}

// The gain for one envelope value: the hard knee compresses only above the
// threshold, the soft knee everywhere.
template <bool soft>
inline float CompressorFilter::gainFor (float e, const BlockSettings& s, float negativeExponent) noexcept
{
    if constexpr (soft)
        return softKneeGain (e, s.thresholdLin, negativeExponent, s.wetGain);
    else
        return e > s.thresholdLin ? std::pow (e / s.thresholdLin, negativeExponent) * s.wetGain : s.wetGain;
}

//==============================================================================
void CompressorFilter::KeyFilterHandOver::publish (const BiquadSection& designed) noexcept
{
    const auto v = version.load (relaxed);
    version.store (v + 1, relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    b0.store (designed.b0, relaxed);
    b1.store (designed.b1, relaxed);
    b2.store (designed.b2, relaxed);
    a1.store (designed.a1, relaxed);
    a2.store (designed.a2, relaxed);
    version.store (v + 2, std::memory_order_release);
}

bool CompressorFilter::KeyFilterHandOver::fetchInto (std::array<BiquadSection, 2>& sections,
                                                     std::uint32_t& versionInUse) const noexcept
{
    const auto before = version.load (std::memory_order_acquire);

    if (before == versionInUse || (before & 1u) != 0)
        return false;

    const double nb0 = b0.load (relaxed), nb1 = b1.load (relaxed), nb2 = b2.load (relaxed);
    const double na1 = a1.load (relaxed), na2 = a2.load (relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);

    if (version.load (relaxed) != before)
        return false;

    for (auto& section : sections)
    {
        section.b0 = nb0;
        section.b1 = nb1;
        section.b2 = nb2;
        section.a1 = na1;
        section.a2 = na2;
    }

    versionInUse = before;
    return true;
}

//==============================================================================
CompressorFilter::CompressorFilter()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), false))
{
    // Until the first parameter write designs the key filter, both sections
    // hold the low-pass that the construction values describe.
    BiquadSection initial;
    initial.design (BiquadSection::lowPass, 707.1068115234375, 44100.0, 0.5);
    keyFilterHandOver.publish (initial);
    keyFilterHandOver.fetchInto (keyFilters, keyFilterVersionInUse);

    updateDerivedValues();

    for (int i = 0; i < numParameters; ++i)
        defaults[i] = getParameter (i);
}

CompressorFilter::~CompressorFilter() = default;

const juce::String CompressorFilter::getName() const { return "CompressorFilter"; }

//==============================================================================
int CompressorFilter::getNumParameters() { return numParameters; }

const juce::String CompressorFilter::getParameterName (int index)
{
    switch (index)
    {
        case thresholdIndex:    return "Thresh";
        case ratioIndex:        return "Ratio";
        case levelIndex:        return "Output";
        case attackIndex:       return "Attack";
        case releaseIndex:      return "Release";
        case mixIndex:          return "Mix";
        case filtertypeIndex:   return "Filtertype";
        case freqIndex:         return "freq";
        case widthIndex:        return "width";
        case filteredsoloIndex: return "filteredsolo";
        default:                return {};
    }
}

float CompressorFilter::getParameter (int index)
{
    const auto flag = [] (const std::atomic<bool>& f) { return f.load (relaxed) ? 1.0f : 0.0f; };

    switch (index)
    {
        case thresholdIndex:    return threshold.load (relaxed);
        case ratioIndex:        return ratio.load (relaxed);
        case levelIndex:        return level.load (relaxed);
        case attackIndex:       return attack.load (relaxed);
        case releaseIndex:      return release.load (relaxed);
        case mixIndex:          return mix.load (relaxed);
        case filtertypeIndex:   return filtertype.load (relaxed);
        case freqIndex:         return freq.load (relaxed);
        case widthIndex:        return width.load (relaxed);
        case filteredsoloIndex: return flag (filteredsolo);
        case keyLevelIndex:     return keyLevel.load (relaxed);
        case spareIndex:        return spare.load (relaxed);
        case sidechainIndex:    return flag (sidechain);
        case bypassIndex:       return flag (bypass);
        case grIndex:           return flag (GR);
        case softkneeIndex:     return flag (softknee);
        default:                return 0.0f;
    }
}

float CompressorFilter::getParameterDefaultValue (int index)
{
    return juce::isPositiveAndBelow (index, (int) numParameters) ? defaults[index] : 0.0f;
}

void CompressorFilter::setParameter (int index, float value)
{
    {
        const juce::ScopedLock sl (settingLock);
        auto& slot = currentSlot();

        switch (index)
        {
            case thresholdIndex: threshold.store (value, relaxed); slot.threshold = value; break;
            case ratioIndex:     ratio.store (value, relaxed);     slot.ratio = value;     break;
            case levelIndex:     level.store (value, relaxed);     slot.level = value;     break;
            case attackIndex:    attack.store (value, relaxed);    slot.attack = value;    break;
            case releaseIndex:   release.store (value, relaxed);   slot.release = value;   break;
            case mixIndex:       mix.store (value, relaxed);       slot.mix = value;       break;
            case freqIndex:      freq.store (value, relaxed);      slot.freq = value;      break;
            case widthIndex:     width.store (value, relaxed);     slot.width = value;     break;

            case filtertypeIndex:
                // A new filter type starts the detector afresh: the old
                // envelope and filter memory belong to another response.
                filtertype.store (value, relaxed);
                slot.filtertype = value;
                envelope.store (0.0f, relaxed);
                keyFilterResetPending.store (true, relaxed);
                break;

            case filteredsoloIndex:
                slot.filteredsolo = value;
                filteredsolo.store (isOn (value), relaxed);
                break;

            case keyLevelIndex: keyLevel.store (value, relaxed); break;
            case spareIndex:    spare.store (value, relaxed);    break;

            case sidechainIndex:
                slot.sidechain = value;
                sidechain.store (isOn (value), relaxed);
                break;

            case bypassIndex:
                bypass.store (isOn (value), relaxed);
                break;

            case grIndex:
                grMeter.store (isOn (value) ? 1.0f : 0.0f, relaxed);
                GR.store (isOn (value), relaxed);
                break;

            case softkneeIndex:
                slot.softknee = value;
                softknee.store (isOn (value), relaxed);
                break;

            default:
                break;
        }

        updateDerivedValues();
        designKeyFilter (sampleRate.load (relaxed));
    }

    sendChangeMessage();
}

void CompressorFilter::setParameterWithoutLock (int index, float value) noexcept
{
    switch (index)
    {
        case thresholdIndex: threshold.store (value, relaxed); break;
        case attackIndex:    attack.store (value, relaxed);    break;
        case releaseIndex:   release.store (value, relaxed);   break;
        default:             return;
    }

    derivedValuesStale.store (true, relaxed);
}

void CompressorFilter::updateDerivedValues() noexcept
{
    const float th = threshold.load (relaxed);
    const float newThresholdLin = std::pow (10.0f, th + th - 2.0f);

    // 0.9 maps the top of the range to 10:1. Values outside 0..1 are
    // reshaped instead of clamped.
    auto r = (float) ((double) ratio.load (relaxed) * 0.9);

    if (r > 1.0f)
        r = 16.0f * ((r - 1.0f) * (r - 1.0f)) + 1.0f;
    else if (r < 0.0f)
        r = 0.6f * r;

    const float makeUp = std::pow (10.0f, 2.0f * level.load (relaxed));
    const float rate = sampleRate.load (relaxed);
    // The attack time is scaled from 44.1 kHz; below about 43.9 kHz the
    // shortest attacks would give a coefficient above 1 and the envelope
    // would overshoot the key. At most 1, the envelope reaches the key in
    // one sample, which is as fast as an attack can be.
    const float newAttackCoeff = std::min (std::pow (10.0f, attack.load (relaxed) * -3.9f - 0.002f) * 44100.0f / rate, 1.0f);
    const float newReleaseCoeff = std::pow (10.0f, release.load (relaxed) * -2.9f - 2.0f) * 44100.0f / rate;

    if (newThresholdLin < 0.1f && r < 0.0f)
        r = newThresholdLin * 15.0f * r;

    const float m = mix.load (relaxed);

    thresholdLin.store (newThresholdLin, relaxed);
    attackCoeff.store (newAttackCoeff, relaxed);
    releaseCoeff.store (newReleaseCoeff, relaxed);
    ratioExponent.store (r, relaxed);
    dryGain.store (1.0f - m, relaxed);
    wetGain.store (makeUp * m, relaxed);
}

void CompressorFilter::designKeyFilter (float rate) noexcept
{
    const float type = filtertype.load (relaxed);
    BiquadSection designed;

    if (type > 0.0f)
    {
        // 0 < type < 0.5 low-pass, then high-pass, band-pass, and exactly 1
        // the band-pass with gain q. Larger values run on through the
        // designer's table; beyond it (and for infinity) the unity response.
        const float designType = std::trunc (4.0f * type - 1.0f);
        const int tableRow = designType < 9.0f ? (int) designType : 9;
        const float frequency = 50.0f * std::pow (200.0f, freq.load (relaxed));
        const double w = width.load (relaxed);
        const double w2 = w * w;
        const double q = 6.4 * (w2 * w2) + 0.1;
        designed.design (tableRow, frequency, rate, q);
    }
    else
    {
        designed.setUnity (rate);
    }

    keyFilterHandOver.publish (designed);
}

//==============================================================================
void CompressorFilter::prepareToPlay (double newSampleRate, int)
{
    // A rate the arithmetic cannot use (0, negative, not finite) keeps the
    // last good one instead of turning every coefficient into inf or NaN.
    const auto rate = (float) newSampleRate;

    if (std::isfinite (rate) && rate > 0.0f)
        sampleRate.store (rate, relaxed);

    setParameter (thresholdIndex, threshold.load (relaxed));

    envelope.store (0.0f, relaxed);
    gain.store (1.0f, relaxed);
    outputPeak.store (initialOutputPeak, relaxed);
    outputPeakTime.store (juce::Time::getApproximateMillisecondCounter(), relaxed);
}

void CompressorFilter::releaseResources() {}

//==============================================================================
template <bool writesSecond, bool secondMain, bool soft>
void CompressorFilter::applyChunk (float* ch0, float* ch1, int n, const float* envelopes, float highest,
                                   const BlockSettings& s, BlockState& st) noexcept
{
    typedef std::int32_t Bits __attribute__ ((vector_size (4 * sizeof (std::int32_t))));
    const auto magnitudes = [] (Quad v) { return (Quad) ((Bits) v & 0x7fffffff); };   // as std::abs

    // Copies: the stores of samples cannot touch them.
    float g = st.gain;
    float peak = st.outputPeak;
    float held = st.heldPeak;
    auto peakTime = st.outputPeakTime;
    const float negativeExponent = -s.ratioExponent;

    // One sample of each written channel at a total gain; the larger of
    // their magnitudes.
    const auto applyGain = [ch0, ch1] (int i, float totalGain) noexcept
    {
        const float x0 = ch0[i];
        const float x1 = secondMain ? ch1[i] : 0.0f;
        const float out0 = x0 * totalGain;
        ch0[i] = out0;
        float magnitude = std::abs (out0);

        if constexpr (writesSecond)
        {
            const float out1 = x1 * totalGain;
            ch1[i] = out1;
            magnitude = std::max (magnitude, std::abs (out1));
        }
        return magnitude;
    };

    // No envelope of the chunk above the threshold (hard knee; a NaN
    // envelope is not above it either): every gain is the wet gain, and the
    // chunk is one multiplication, four samples at a time. The held peak is
    // a running maximum, which the lanes take in any order with the same
    // result.
    if (! soft && ! (highest > s.thresholdLin))
    {
        g = s.wetGain;
        const float totalGain = g + s.dryGain;
        Quad largest { held, held, held, held };
        int i = 0;

        for (; i + 4 <= n; i += 4)
        {
            Quad x0, x1 {};
            std::memcpy (&x0, ch0 + i, sizeof (Quad));
            if constexpr (secondMain)
                std::memcpy (&x1, ch1 + i, sizeof (Quad));
            const Quad out0 = x0 * totalGain;
            std::memcpy (ch0 + i, &out0, sizeof (Quad));
            Quad magnitude = magnitudes (out0);

            if constexpr (writesSecond)
            {
                const Quad out1 = x1 * totalGain;
                std::memcpy (ch1 + i, &out1, sizeof (Quad));
                const Quad magnitude1 = magnitudes (out1);
                magnitude = magnitude < magnitude1 ? magnitude1 : magnitude;
            }

            largest = magnitude > largest ? magnitude : largest;
        }

        float chunkHeld = held;
        for (int lane = 0; lane < 4; ++lane)
            chunkHeld = largest[lane] > chunkHeld ? largest[lane] : chunkHeld;

        for (; i < n; ++i)
        {
            const float magnitude = applyGain (i, totalGain);
            chunkHeld = magnitude > chunkHeld ? magnitude : chunkHeld;
        }

        if (chunkHeld > held)
        {
            peak = chunkHeld;
            held = chunkHeld;
            peakTime = s.now;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            g = gainFor<soft> (envelopes[i], s, negativeExponent);

            const float magnitude = applyGain (i, g + s.dryGain);

            // The decayed hold only changes with the block's time stamp or a
            // new capture (after which it is the captured value itself).
            if (magnitude > held)
            {
                peak = magnitude;
                held = magnitude;
                peakTime = s.now;
            }
        }
    }

    st.gain = g;
    st.outputPeak = peak;
    st.heldPeak = held;
    st.outputPeakTime = peakTime;
}

template <bool writesSecond, bool secondMain, bool secondKey, bool soft>
void CompressorFilter::runBlock (float* ch0, float* ch1, const float* key0, const float* key1,
                                 int numSamples, const BlockSettings& settings, BlockState& st) noexcept
{
    const BlockSettings s = settings;   // a copy: the stores of samples cannot touch it

    // The envelope and the key follower follow the same recursion with
    // their own coefficients, side by side in one vector.
    StereoDetector detector { BiquadPair (keyFilters[0], keyFilters[1]),
                              { st.envelope, st.keyFollower, st.envelope, st.keyFollower },
                              { s.attackCoeff, keyFollowerAttack, s.attackCoeff, keyFollowerAttack },
                              { s.releaseFactor, keyFollowerRelease, s.releaseFactor, keyFollowerRelease } };
    auto filter0 = keyFilters[0];   // the single key's section

    // The block goes in chunks, each in two loops: first the recursions of
    // the detector (key filter, envelope, follower), then the gains and the
    // output. The gain needs a call to pow, and a call in the first loop
    // would make the compiler keep the recursions' state in memory, adding
    // a store and a load to every step of their dependency chains. All keys
    // of a chunk are read before any output of it is written, as a key
    // channel can also be an output channel.
    constexpr int chunkLength = pieceLength;
    alignas (16) float envelopes[chunkLength];
    float keyed0[chunkLength], keyed1[chunkLength];

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int n = std::min (chunkLength, numSamples - start);

        if (! s.filteredsolo)
        {
            const float highest = secondKey ? detectTwoKeys (detector, key0 + start, key1 + start, n, envelopes)
                                            : detectOneKey (filter0, detector.state, detector.rise, detector.fall,
                                                            key0 + start, n, envelopes);
            applyChunk<writesSecond, secondMain, soft> (ch0 + start, ch1 + (writesSecond ? start : 0), n,
                                                        envelopes, highest, s, st);
            continue;
        }

        // The filtered keys play instead of the compressed audio.
        const float negativeExponent = -s.ratioExponent;
        for (int i = 0; i < n; ++i)
        {
            float s0, s1;
            if constexpr (secondKey)
            {
                detector.filters.process (key0[start + i], key1[start + i], s0, s1);
            }
            else
            {
                s0 = filter0.process (key0[start + i]);
                s1 = 0.0f;
            }
            keyed0[i] = s0;
            keyed1[i] = s1;
            envelopes[i] = StereoDetector::follow (detector.state, detector.rise, detector.fall,
                                                   std::max (std::abs (s0), std::abs (s1)));
        }

        for (int i = 0; i < n; ++i)
        {
            st.gain = gainFor<soft> (envelopes[i], s, negativeExponent);
            ch0[start + i] = keyed0[i];

            if constexpr (writesSecond)
                ch1[start + i] = keyed1[i];
        }
    }

    if constexpr (secondKey)
        detector.filters.storeState (keyFilters[0], keyFilters[1]);
    else
        keyFilters[0] = filter0;
    st.envelope = detector.state[0];
    st.keyFollower = detector.state[1];
}

template <bool writesSecond, bool secondMain, bool secondKey>
void CompressorFilter::runBlock (bool soft, float* ch0, float* ch1, const float* key0, const float* key1,
                                 int numSamples, const BlockSettings& s, BlockState& st) noexcept
{
    if (soft)
        runBlock<writesSecond, secondMain, secondKey, true> (ch0, ch1, key0, key1, numSamples, s, st);
    else
        runBlock<writesSecond, secondMain, secondKey, false> (ch0, ch1, key0, key1, numSamples, s, st);
}

bool CompressorFilter::beginBlock (BlockSettings& settings, BlockState& state) noexcept
{
    if (bypass.load (relaxed))
        return false;

    // Settings written without the lock since the last block: the derived
    // values are worked out here, on the one thread that reads them.
    if (derivedValuesStale.load (relaxed) && derivedValuesStale.exchange (false, relaxed))
        updateDerivedValues();

    const auto now = juce::Time::getApproximateMillisecondCounter();

    state = { envelope.load (relaxed), keyFollower, gain.load (relaxed),
              outputPeak.load (relaxed), 0.0f, outputPeakTime.load (relaxed) };

    if (keyFilterResetPending.load (relaxed) && keyFilterResetPending.exchange (false, relaxed))
    {
        state.envelope = 0.0f;

        for (auto& section : keyFilters)
            section.resetState();
    }

    keyFilterHandOver.fetchInto (keyFilters, keyFilterVersionInUse);

    settings = { thresholdLin.load (relaxed), ratioExponent.load (relaxed),
                 attackCoeff.load (relaxed), 1.0f - releaseCoeff.load (relaxed),
                 wetGain.load (relaxed), dryGain.load (relaxed),
                 filteredsolo.load (relaxed), now };
    state.heldPeak = state.outputPeak * peakDecay (now, state.outputPeakTime);
    return true;
}

void CompressorFilter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    BlockSettings settings;
    BlockState state;

    if (! beginBlock (settings, state))
        return;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const bool soft = softknee.load (relaxed);

    if (numChannels == 1)
    {
        auto* ch0 = buffer.getWritePointer (0);
        runBlock<false, false, false> (soft, ch0, nullptr, ch0, nullptr, numSamples, settings, state);
    }
    else if (numChannels >= 2)
    {
        auto* ch0 = buffer.getWritePointer (0);
        auto* ch1 = buffer.getWritePointer (1);

        if (! sidechain.load (relaxed))
            runBlock<true, true, true> (soft, ch0, ch1, ch0, ch1, numSamples, settings, state);
        else if (numChannels == 2) // channel 1 is the key; the output there is silence
            runBlock<true, false, false> (soft, ch0, ch1, ch1, nullptr, numSamples, settings, state);
        else if (numChannels == 4)
            runBlock<true, true, true> (soft, ch0, ch1, buffer.getReadPointer (2), buffer.getReadPointer (3),
                                        numSamples, settings, state);
        else
            runBlock<true, true, false> (soft, ch0, ch1, buffer.getReadPointer (2), nullptr,
                                         numSamples, settings, state);
    }

    finishBlock (state, settings.now, settings.wetGain);
}

//==============================================================================
CompressorFilter::StereoPieces::StereoPieces (CompressorFilter& stage, float* left, float* right) noexcept
    : detector { BiquadPair (stage.keyFilters[0], stage.keyFilters[1]), {}, {}, {} },
      owner (stage), ch0 (left), ch1 (right)
{
    // The other layouts, the soft knee and the solo keep processBlock's own
    // loops.
    if (owner.sidechain.load (relaxed) || owner.softknee.load (relaxed) || owner.filteredsolo.load (relaxed)
        || ! owner.beginBlock (settings, state))
        return;

    running = true;
    detector.filters = BiquadPair (owner.keyFilters[0], owner.keyFilters[1]);
    detector.state = Quad { state.envelope, state.keyFollower, state.envelope, state.keyFollower };
    detector.rise = Quad { settings.attackCoeff, keyFollowerAttack, settings.attackCoeff, keyFollowerAttack };
    detector.fall = Quad { settings.releaseFactor, keyFollowerRelease, settings.releaseFactor, keyFollowerRelease };
}

CompressorFilter::StereoPieces::~StereoPieces()
{
    finish();
}

void CompressorFilter::StereoPieces::finish() noexcept
{
    if (! running)
        return;

    running = false;
    detector.filters.storeState (owner.keyFilters[0], owner.keyFilters[1]);
    state.envelope = detector.state[0];
    state.keyFollower = detector.state[1];
    owner.finishBlock (state, settings.now, settings.wetGain);
}

void CompressorFilter::StereoPieces::apply (int start, int n, const float* envelopes, float highest) noexcept
{
    applyChunk<true, true, false> (ch0 + start, ch1 + start, n, envelopes, highest, settings, state);
}

void CompressorFilter::finishBlock (BlockState& state, juce::uint32 now, float wet) noexcept
{
    if ((double) state.envelope < flushLevel)
        state.envelope = 0.0f;

    if ((double) state.keyFollower < flushLevel)
        state.keyFollower = 0.0f;

    // A single non-finite input sample would otherwise stay in the detector
    // for good (an infinite envelope mutes the output, a NaN filter memory
    // never clears). One test per block while all is well.
    const double all = (double) state.envelope + (double) state.keyFollower + (double) state.gain
                     + (double) state.outputPeak
                     + keyFilters[0].y1 + keyFilters[0].y2 + keyFilters[0].x1 + keyFilters[0].x2
                     + keyFilters[1].y1 + keyFilters[1].y2 + keyFilters[1].x1 + keyFilters[1].x2;

    if (! std::isfinite (all))
    {
        if (! std::isfinite (state.envelope))
            state.envelope = 0.0f;

        if (! std::isfinite (state.keyFollower))
            state.keyFollower = 0.0f;

        if (! std::isfinite (state.gain))
            state.gain = std::isfinite (wet) ? wet : 1.0f;

        for (auto& section : keyFilters)
            if (! section.hasFiniteState())
                section.resetState();

        if (! std::isfinite (state.outputPeak))
        {
            state.outputPeak = initialOutputPeak;
            state.outputPeakTime = now;
        }
    }

    envelope.store (state.envelope, relaxed);
    keyFollower = state.keyFollower;
    gain.store (state.gain, relaxed);
    outputPeak.store (state.outputPeak, relaxed);
    outputPeakTime.store (state.outputPeakTime, relaxed);
    keyLevel.store (state.keyFollower, relaxed);

    if (GR.load (relaxed))
    {
        // Follows a deeper reduction at once, recovers by 1.005 per block.
        const double reduction = (double) state.gain / ((double) wet + 0.0001);
        float meter = grMeter.load (relaxed);
        float next;

        // At 0 (a block of total reduction, or metering switched on without a
        // reset, as a loaded state does) or non-finite, the recovery factor
        // could never bring the meter back: start again from the reduction.
        if (meter != 0.0f && std::isfinite (meter))
            next = (double) meter > reduction ? (float) reduction : (float) ((double) meter * 1.005);
        else
            next = (float) reduction;

        if (! std::isfinite (next))
            next = 1.0f;

        // A parameter write that reset the meter meanwhile wins.
        grMeter.compare_exchange_strong (meter, next, relaxed);
    }
}

//==============================================================================
double CompressorFilter::getTailLengthSeconds() const { return 0.0; }
bool CompressorFilter::acceptsMidi() const { return false; }
bool CompressorFilter::producesMidi() const { return false; }
juce::AudioProcessorEditor* CompressorFilter::createEditor() { return nullptr; }
bool CompressorFilter::hasEditor() const { return false; }
bool CompressorFilter::isBusesLayoutSupported (const BusesLayout&) const { return true; }

const juce::String CompressorFilter::getInputChannelName (int channelIndex) const  { return juce::String (channelIndex + 1); }
const juce::String CompressorFilter::getOutputChannelName (int channelIndex) const { return juce::String (channelIndex + 1); }
bool CompressorFilter::isInputChannelStereoPair (int) const  { return true; }
bool CompressorFilter::isOutputChannelStereoPair (int) const { return true; }

//==============================================================================
const juce::String CompressorFilter::getParameterText (int index)
{
    switch (index)
    {
        case thresholdIndex:
            return juce::String ((double) threshold.load (relaxed) * 40.0 - 40.0, 2);

        case ratioIndex:
            return juce::String (1.0f / (1.0f - ratioExponent.load (relaxed)), 2);

        case levelIndex:
            return juce::String ((double) level.load (relaxed) * 40.0, 2);

        case attackIndex: // microseconds for the envelope to cover half the way up
            return juce::String (-301030.1 / (std::log10 (1.0 - (double) attackCoeff.load (relaxed))
                                              * (double) sampleRate.load (relaxed)), 2);

        case releaseIndex: // milliseconds for the envelope to halve
            return juce::String (-301.0301 / (std::log10 (1.0 - (double) releaseCoeff.load (relaxed))
                                              * (double) sampleRate.load (relaxed)), 2);

        case mixIndex:
            return juce::String ((double) mix.load (relaxed) * 100.0, 2);

        default:
            return {};
    }
}

//==============================================================================
int CompressorFilter::getNumPrograms() { return numPrograms; }
int CompressorFilter::getCurrentProgram() { return curProgram.load (relaxed); }

void CompressorFilter::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, numPrograms))
        return;

    const juce::ScopedLock sl (settingLock);
    curProgram.store (index, relaxed);
    const auto& slot = programs[(size_t) index];

    // The key filter is redesigned but keeps its memory, and so does the
    // envelope, even if the filter type changes.
    threshold.store (slot.threshold, relaxed);
    ratio.store (slot.ratio, relaxed);
    level.store (slot.level, relaxed);
    attack.store (slot.attack, relaxed);
    release.store (slot.release, relaxed);
    mix.store (slot.mix, relaxed);
    filtertype.store (slot.filtertype, relaxed);
    freq.store (slot.freq, relaxed);
    width.store (slot.width, relaxed);
    sidechain.store (isOn (slot.sidechain), relaxed);
    softknee.store (isOn (slot.softknee), relaxed);

    setParameter (filteredsoloIndex, slot.filteredsolo);
}

const juce::String CompressorFilter::getProgramName (int index)
{
    if (! juce::isPositiveAndBelow (index, numPrograms))
        return {};

    const juce::ScopedLock sl (settingLock);
    return programs[(size_t) index].name;
}

void CompressorFilter::changeProgramName (int index, const juce::String& newName)
{
    if (! juce::isPositiveAndBelow (index, numPrograms))
        return;

    const juce::ScopedLock sl (settingLock);
    programs[(size_t) index].name = newName;
}

//==============================================================================
void CompressorFilter::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (stateTag);
    const auto flag = [] (const std::atomic<bool>& f) { return f.load (relaxed) ? 1 : 0; };

    xml.setAttribute ("pluginVersion", 1);
    xml.setAttribute ("threshold", (double) threshold.load (relaxed));
    xml.setAttribute ("ratio", (double) ratio.load (relaxed));
    xml.setAttribute ("level", (double) level.load (relaxed));
    xml.setAttribute ("attack", (double) attack.load (relaxed));
    xml.setAttribute ("release", (double) release.load (relaxed));
    xml.setAttribute ("mix", (double) mix.load (relaxed));
    xml.setAttribute ("filtertype", (double) filtertype.load (relaxed));
    xml.setAttribute ("freq", (double) freq.load (relaxed));
    xml.setAttribute ("width", (double) width.load (relaxed));
    xml.setAttribute ("filteredsolo", flag (filteredsolo));
    xml.setAttribute ("sidechain", flag (sidechain));
    xml.setAttribute ("curProgram", curProgram.load (relaxed));
    xml.setAttribute ("bypass", flag (bypass));
    xml.setAttribute ("GR", flag (GR));
    xml.setAttribute ("softknee", flag (softknee));

    copyXmlToBinary (xml, destData);
}

void CompressorFilter::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's block: a magic number (not checked), the text length
    // (little-endian) and the text.
    if (data == nullptr || sizeInBytes < 8)
        return;

    const auto* bytes = static_cast<const char*> (data);
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    const int length = std::min (sizeInBytes - 8, storedLength);

    if (length <= 0)
        return;

    if (auto xml = parseStateText (bytes + 8, length))
        applyState (*xml);
}

void CompressorFilter::applyState (const juce::XmlElement& xml)
{
    bool softkneeOn = false;

    {
        const juce::ScopedLock sl (settingLock);

        // Read whatever the root is called; a stored index outside the ten
        // slots is clamped so that no write lands outside them.
        const int storedProgram = xml.hasAttribute ("curProgram") ? parseLeadingInt (xml.getStringAttribute ("curProgram")) : 0;
        curProgram.store (juce::jlimit (0, numPrograms - 1, storedProgram), relaxed);

        if (! xml.getTagName().equalsIgnoreCase (stateTag))
            return;

        auto& slot = currentSlot();

        // A number that is missing, or whose text is not a plain number,
        // reads as the value given for it here.
        const auto number = [&xml] (const char* name, double missing)
        {
            return StateNumber::read (xml.getStringAttribute (name)).value_or (missing);
        };

        const auto load = [&number] (const char* name, std::atomic<float>& field, float& slotValue)
        {
            const auto value = (float) number (name, 0.5);
            field.store (value, relaxed);
            slotValue = value;
        };

        load ("threshold", threshold, slot.threshold);
        load ("ratio", ratio, slot.ratio);
        load ("level", level, slot.level);
        load ("attack", attack, slot.attack);
        load ("release", release, slot.release);
        load ("mix", mix, slot.mix);
        load ("filtertype", filtertype, slot.filtertype);
        load ("freq", freq, slot.freq);
        load ("width", width, slot.width);

        const bool solo = number ("filteredsolo", filteredsolo.load (relaxed) ? 1.0 : 0.0) != 0.0;
        filteredsolo.store (solo, relaxed);
        slot.filteredsolo = solo ? 1.0f : 0.0f;

        // A state without this attribute switches the external key on.
        const auto side = (float) number ("sidechain", 0.5);
        slot.sidechain = side;
        sidechain.store (isOn (side), relaxed);

        bypass.store (xml.getBoolAttribute ("bypass", false), relaxed);
        GR.store (xml.getBoolAttribute ("GR", false), relaxed);
        softkneeOn = xml.getBoolAttribute ("softknee", false);
    }

    setParameter (softkneeIndex, softkneeOn ? 1.0f : 0.0f);
    sendChangeMessage();
}

} // namespace compressor
