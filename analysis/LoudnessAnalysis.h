#pragma once

#include "processor/AnalysisFeed.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <ebur128.h>

// The reader's side of the loudness panel: drains an AnalysisFeed off the
// audio thread (the window's timer, or a test) and keeps
//   - a history of short columns (input peak, output peak, gain, short-term
//     loudness), the last several seconds of what the limiter did;
//   - the output's BS.1770 loudness through libebur128: momentary,
//     short-term, integrated and loudness range since the last reset, and
//     the largest true peak (libebur128's own 4x reconstruction, the same
//     measurement as the renderer's report).
//
// Integrated loudness and range use libebur128's histogram mode: its memory
// stays fixed however long a session runs (the exact mode keeps every
// gating block), at the price of 0.1 LU bins.
//
// Audio the analysis never saw (the feed's rings were full, or blocks went
// by while no panel was attached) makes the figures that span it stale:
// momentary and short-term until their windows have filled again,
// integrated, range and true peak until the next reset.
class LoudnessAnalysis
{
public:
    struct Column
    {
        float inputPeakDb = minimumDb;
        float outputPeakDb = minimumDb;
        float gainDb = 0.0f;             // 0 or below: the reduction
        float shortTermLufs = minimumDb;
    };

    struct Figures
    {
        static constexpr double none = -std::numeric_limits<double>::infinity();
        double momentaryLufs = none, shortTermLufs = none, integratedLufs = none;
        double rangeLu = 0.0;
        double truePeakDbtp = none;
        bool momentaryStale = false, shortTermStale = false, integratedStale = false;
        std::int64_t measuredSamples = 0;   // since the last reset
    };

    static constexpr float minimumDb = -200.0f;
    static constexpr double columnSeconds = 0.02;
    static constexpr int historyColumns = 1024;

    LoudnessAnalysis();
    ~LoudnessAnalysis();
    LoudnessAnalysis (const LoudnessAnalysis&) = delete;
    LoudnessAnalysis& operator= (const LoudnessAnalysis&) = delete;

    // Takes everything waiting in the feed; returns true when anything new
    // arrived. Allocates only when the channel count or the rate changes.
    bool drain (AnalysisFeed& feed);

    // Integrated loudness, range and true peak start again (as do the
    // momentary and short-term windows); the history stays.
    void reset();

    const Figures& getFigures() const noexcept { return figures; }

    // Columns are numbered from 0 since construction; the last
    // historyColumns of them are kept.
    std::int64_t getColumnCount() const noexcept { return columnCount; }
    const Column& getColumn (std::int64_t index) const noexcept
    {
        return history[(size_t) (index % historyColumns)];
    }

    static float toDb (float linear) noexcept;

private:
    void configure (int channels, int rate);
    void measure (const AnalysisFeed::Block&, AnalysisFeed& feed, int frames);
    void finishColumn();
    void updateFigures();

    ebur128_state* state = nullptr;
    int numChannels = 0;
    int sampleRate = 0;
    int samplesPerColumn = 1;

    std::vector<float> left, right, interleaved;
    std::vector<Column> history;
    std::int64_t columnCount = 0;

    Column current;
    int currentSamples = 0;
    double lastShortTerm = Figures::none;

    Figures figures;
    std::int64_t samplesSinceGap = 0;
    bool gapSinceReset = false;
    std::uint64_t droppedSeen = 0;
    bool droppedSeenValid = false;
};
