#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The EBU R128 figures of a mono or stereo signal (integrated loudness, its
// relative gate, loudness range, sample peak) as libebur128 reads them in
// its block-list mode, to the same bits, at a fraction of its cost.
//
// Same bits means the same arithmetic in the same order: libebur128's
// K-weighting is one fourth-order filter in double (its two biquads
// multiplied out) evaluated term by term left to right, with the
// processor's flush-to-zero on; a gating block's energy is each channel's
// squares added one by one in the order they lie in libebur128's ring
// buffer (which starts a block in its middle when the block wraps round the
// ring, so the ring's size, 400 ms or 3 s rounded up to whole 100 ms,
// matters), the channels' sums added in channel order and divided by the
// block's length; the gates, the averages and the loudness range then
// follow its code step for step. What is faster: both channels are filtered
// side by side in one pair of lanes with the state in registers, each
// square is worked out once, and up to four blocks' sums run side by side
// (independent chains of additions, so the processor overlaps them) instead
// of one block's 17 640 additions waiting on each other.
//
// Block energies under the absolute gate (-70 LUFS) are dropped, as
// libebur128 drops them.
class Bs1770Loudness
{
public:
    // One or two channels; `withRange` adds the 3 s blocks of the loudness
    // range (libebur128's ring is then 3 s long instead of 400 ms, which
    // changes the order of some sums). Throws std::invalid_argument for
    // other channel counts and for rates libebur128 does not take.
    Bs1770Loudness (int numChannels, unsigned long sampleRate, bool withRange);

    // Any number of frames per call; no figure depends on the split.
    void add (const float* const* channels, int numFrames);

    // LUFS; minus infinity without a block over the gates.
    double integratedLufs() const;
    // The relative gate of the integrated loudness in LUFS; -70 without a
    // block over the absolute gate (libebur128's value).
    double relativeThresholdLufs() const;
    // LU; 0 without 3 s blocks over the gates, or without `withRange`.
    double loudnessRangeLu() const;
    // Linear magnitude of the largest sample (0 before any).
    double samplePeak (int channel) const noexcept { return peaks[(std::size_t) channel]; }

    // Several signals as one programme: their gating blocks pooled in the
    // order given (libebur128's ebur128_loudness_global_multiple).
    static double integratedLufs (const std::vector<const Bs1770Loudness*>& meters);

    // The energies of the blocks kept so far, in time order (for tests).
    std::vector<double> gatingBlockEnergies() const;
    std::vector<double> shortTermBlockEnergies() const;

private:
    typedef double Pair __attribute__ ((vector_size (2 * sizeof (double))));

    struct Schedule
    {
        std::int64_t length = 0;      // frames in a block
        std::int64_t hop = 0;         // frames between block ends
        std::int64_t nextEnd = 0;     // end of the first block not yet summed
        std::vector<double> kept;     // energies over the absolute gate
    };

    void filter (const float* const* channels, int numFrames);
    // Sums the blocks of `s` that end within the filtered frames, four at
    // a time; all of them (into `into`) with `everything`, else whole
    // groups of four into s.kept.
    void sumBlocks (const Schedule& s, std::int64_t& nextEnd, bool everything, std::vector<double>& into) const;

    // Frames filtered per step of add(): the ring holds them beside the
    // blocks still to be summed.
    static constexpr int step = 16384;

    int numChannels;
    std::int64_t hundredMs = 0;   // libebur128's samples_in_100ms
    std::int64_t ringFrames = 0;  // libebur128's audio_data_frames
    double b[5] {}, a[5] {};
    Pair state[5] {};             // the filter's v[1..4] (v[0] unused)
    // K-weighted squares, left and right, of frame f at f % ringSize: as
    // many as the blocks not yet summed and one step reach over.
    struct Release
    {
        void operator() (Pair* p) const noexcept;
    };
    std::unique_ptr<Pair[], Release> squares;
    std::int64_t ringSize = 0;
    std::int64_t filtered = 0;    // frames filtered so far
    Schedule gating, shortTerm;
    bool withRange;
    std::vector<double> peaks;
};
