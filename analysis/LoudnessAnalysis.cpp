/*
 * Feeds the output audio drained from an AnalysisFeed into libebur128 and folds every block's
 * peaks and gain into fixed-length columns kept in a ring. drain is the entry point: it
 * reconfigures on a change of format, splits blocks at column borders, calls measure and
 * finishColumn, and ends with updateFigures. samplesSinceGap and gapSinceReset track audio the
 * analysis missed, and updateFigures turns them into the stale flags.
 */
#include "analysis/LoudnessAnalysis.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
// A quarter of the range, so adding a block's frames to it cannot overflow.
constexpr std::int64_t noGap = std::numeric_limits<std::int64_t>::max() / 4;
// The short-term window (3 s) is summed afresh at each query (about 0.15 ms
// at 48 kHz stereo), so the history's loudness trace takes it every second
// column (40 ms): smooth enough to draw, well above the 10 per second
// BS.1770 meters refresh at.
constexpr int columnsPerShortTerm = 2;

double finiteOr (double v, double fallback) { return std::isfinite (v) ? v : fallback; }
} // namespace

LoudnessAnalysis::LoudnessAnalysis()
    : history ((size_t) historyColumns)
{
}

LoudnessAnalysis::~LoudnessAnalysis()
{
    if (state != nullptr)
        ebur128_destroy (&state);
}

float LoudnessAnalysis::toDb (float linear) noexcept
{
    // Zero, negative values and NaN all fail this test and give minimumDb.
    if (! (linear > 0.0f))
        return minimumDb;
    return std::max (minimumDb, 20.0f * std::log10 (linear));
}

void LoudnessAnalysis::configure (int channels, int rate)
{
    if (state != nullptr)
        ebur128_destroy (&state);
    numChannels = channels;
    sampleRate = rate;
    state = ebur128_init ((unsigned int) channels, (unsigned long) rate,
                          EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA
                              | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    if (state == nullptr)
        throw std::bad_alloc();

    // At 48000 Hz this is lround(960) = 960 samples per column, and the buffers below hold exactly
    // one column.
    samplesPerColumn = std::max (1, (int) std::lround ((double) rate * columnSeconds));
    left.assign ((size_t) samplesPerColumn, 0.0f);
    right.assign ((size_t) samplesPerColumn, 0.0f);
    interleaved.assign ((size_t) samplesPerColumn * 2, 0.0f);

    // Another format is another programme.
    figures = {};
    // noGap means no gap is known, so neither momentary nor short-term reads as stale.
    samplesSinceGap = noGap;
    gapSinceReset = false;
    lastShortTerm = Figures::none;
    current = {};
    currentSamples = 0;
}

void LoudnessAnalysis::reset()
{
    // Reconfiguring with the same format discards the meter state and the column in progress; the
    // history ring is untouched.
    if (state != nullptr)
        configure (numChannels, sampleRate);
    else
    {
        figures = {};
        gapSinceReset = false;
        samplesSinceGap = noGap;
    }
}

bool LoudnessAnalysis::drain (AnalysisFeed& feed)
{
    bool anything = false;

    const auto dropped = feed.getDroppedSamples();
    // A change in the feed's dropped count means audio went missing. It counts only after a first
    // drain has recorded a baseline, and only once something has been measured.
    if (droppedSeenValid && dropped != droppedSeen && figures.measuredSamples > 0)
    {
        samplesSinceGap = 0;
        gapSinceReset = true;
    }
    droppedSeen = dropped;
    droppedSeenValid = true;

    AnalysisFeed::Block block;
    while (feed.popBlock (block))
    {
        anything = true;
        // A change of channel count or rate goes through configure, which also clears the figures.
        const int channels = juce::jlimit (1, 2, block.numChannels);
        if (state == nullptr || channels != numChannels || block.sampleRate != sampleRate)
            configure (channels, std::max (1, block.sampleRate));

        // Blocks without samples still add their peaks and gain to the columns, but they leave a
        // hole in the loudness.
        if (! block.samplesIncluded && figures.measuredSamples > 0)
        {
            samplesSinceGap = 0;
            gapSinceReset = true;
        }

        for (int done = 0; done < block.numSamples;)
        {
            // Splits blocks at column borders. With 960-sample columns, 200 samples already taken
            // and a 1000-sample block, this takes 760, finishes the column, then takes 240.
            const int take = std::min (block.numSamples - done, samplesPerColumn - currentSamples);
            if (block.samplesIncluded)
                measure (block, feed, take);

            current.inputPeakDb = std::max (current.inputPeakDb, toDb (block.inputPeak));
            current.outputPeakDb = std::max (current.outputPeakDb, toDb (block.outputPeak));
            // Clamped at 0 dB, so a column shows only reduction, the deepest one within it.
            current.gainDb = std::min (current.gainDb, std::min (0.0f, toDb (block.gain)));
            currentSamples += take;
            done += take;
            if (currentSamples >= samplesPerColumn)
                finishColumn();
        }
    }

    if (anything)
        updateFigures();
    return anything;
}

void LoudnessAnalysis::measure (const AnalysisFeed::Block& block, AnalysisFeed& feed, int frames)
{
    feed.readSamples (left.data(), right.data(), frames);

    // libebur128 reads interleaved frames. A non-finite sample would stay in
    // its filter states for good: it enters as silence instead (the peak
    // figures of the block still show it).
    const bool stereo = numChannels == 2;
    for (int i = 0; i < frames; ++i)
    {
        const float l = left[(size_t) i], r = right[(size_t) i];
        if (stereo)
        {
            interleaved[(size_t) (2 * i)] = std::isfinite (l) ? l : 0.0f;
            interleaved[(size_t) (2 * i + 1)] = std::isfinite (r) ? r : 0.0f;
        }
        else
        {
            interleaved[(size_t) i] = std::isfinite (l) ? l : 0.0f;
        }
    }
    ebur128_add_frames_float (state, interleaved.data(), (size_t) frames);

    figures.measuredSamples += frames;
    samplesSinceGap = std::min (noGap, samplesSinceGap + frames);
    juce::ignoreUnused (block);
}

void LoudnessAnalysis::finishColumn()
{
    // Short-term loudness is queried on even columns only; odd columns repeat the last value.
    if (state != nullptr && columnCount % columnsPerShortTerm == 0)
    {
        double st = Figures::none;
        if (ebur128_loudness_shortterm (state, &st) == EBUR128_SUCCESS)
            lastShortTerm = st;
    }
    // A missing or non-finite short-term value (none is minus infinity) is drawn as minimumDb.
    current.shortTermLufs = (float) std::max ((double) minimumDb, finiteOr (lastShortTerm, minimumDb));

    // Column i goes to slot i % historyColumns, the slot getColumn reads.
    history[(size_t) (columnCount % historyColumns)] = current;
    ++columnCount;
    current = {};
    currentSamples = 0;
}

void LoudnessAnalysis::updateFigures()
{
    if (state == nullptr)
        return;

    double v = 0.0;
    figures.momentaryLufs = ebur128_loudness_momentary (state, &v) == EBUR128_SUCCESS ? v : Figures::none;
    figures.shortTermLufs = lastShortTerm;
    figures.integratedLufs = ebur128_loudness_global (state, &v) == EBUR128_SUCCESS ? v : Figures::none;
    figures.rangeLu = ebur128_loudness_range (state, &v) == EBUR128_SUCCESS ? finiteOr (v, 0.0) : 0.0;

    double peak = 0.0;
    for (int c = 0; c < numChannels; ++c)
    {
        double channelPeak = 0.0;
        if (ebur128_true_peak (state, (unsigned int) c, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max (peak, channelPeak);
    }
    // A linear peak of 1.0 gives 0 dBTP; no peak above zero gives none.
    figures.truePeakDbtp = peak > 0.0 ? 20.0 * std::log10 (peak) : Figures::none;

    const auto rate = (std::int64_t) sampleRate;
    // Stale until a full window has been measured since the gap: the 0.4 s momentary window and
    // the 3 s short-term window, 19200 and 144000 samples at 48 kHz.
    figures.momentaryStale = samplesSinceGap < rate * 4 / 10;
    figures.shortTermStale = samplesSinceGap < rate * 3;
    figures.integratedStale = gapSinceReset;
}
