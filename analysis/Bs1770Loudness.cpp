#include "analysis/Bs1770Loudness.h"
#include "analysis/SamplePeak.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cmath>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif
#if defined(__linux__)
 #include <sys/mman.h>
#endif

namespace
{
// libebur128's gates and scale, worked out by the same expressions.
double absoluteGate() { return std::pow (10.0, (-70.0 + 0.691) / 10.0); }
double relativeGateFactor() { return std::pow (10.0, -10.0 / 10.0); }
double minusTwentyDecibels() { return std::pow (10.0, -20.0 / 10.0); }
double energyToLoudness (double energy) { return 10 * (std::log (energy) / std::log (10.0)) - 0.691; }

// Flush-to-zero while filtering, as libebur128 sets it (the rest of the
// control word, a caller's denormals-are-zero included, stays). No figure
// could tell (what it flushes lies some 300 decades under the gates), but
// the filter's state then holds the same values as libebur128's.
struct FlushToZero
{
#if defined(__SSE2__)
    FlushToZero() : saved (_mm_getcsr()) { _mm_setcsr (saved | _MM_FLUSH_ZERO_ON); }
    ~FlushToZero() { _mm_setcsr (saved); }
    unsigned int saved;
#endif
};

typedef double Pair __attribute__ ((vector_size (2 * sizeof (double))));

// The sums of K blocks of `length` frames ending at ends[j], each added in
// the order libebur128's ring of `ring` frames holds them: a block that
// wraps round that ring is read from the ring's start (its newest frames)
// and then from its end (its oldest). The K chains run side by side, split
// into stretches within which no block changes part and none wraps round
// our own store (frame f at squares[f % size]).
template <std::size_t K>
__attribute__ ((always_inline)) inline void sumGroup (const Pair* squares, std::int64_t size, const std::int64_t* ends, std::int64_t length,
               std::int64_t ring, Pair* sums) noexcept
{
    std::int64_t firstStart[K], firstLength[K], secondStart[K];
    for (std::size_t j = 0; j < K; ++j)
    {
        const std::int64_t position = (ends[j] - 1) % ring + 1;   // where libebur128's index stands at the block's end
        firstLength[j] = std::min (position, length);
        firstStart[j] = ends[j] - firstLength[j];
        secondStart[j] = ends[j] - length;
    }
    Pair acc[K];
    for (std::size_t j = 0; j < K; ++j)
        acc[j] = Pair {};
    for (std::int64_t t = 0; t < length;)
    {
        std::int64_t at[K];
        std::int64_t stretchEnd = length;
        for (std::size_t j = 0; j < K; ++j)
        {
            const std::int64_t frame = t < firstLength[j] ? firstStart[j] + t : secondStart[j] + (t - firstLength[j]);
            if (t < firstLength[j])
                stretchEnd = std::min (stretchEnd, firstLength[j]);
            at[j] = frame % size;
            stretchEnd = std::min (stretchEnd, t + (size - at[j]));
        }
        const std::int64_t n = stretchEnd - t;
        for (std::int64_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < K; ++j)
                acc[j] += squares[at[j] + i];
        t = stretchEnd;
    }
    for (std::size_t j = 0; j < K; ++j)
        sums[j] = acc[j];
}

template <bool stereo>
__attribute__ ((always_inline)) inline void kWeight (const float* left, const float* right, int n, const double* b, const double* a, Pair* state,
              Pair* out) noexcept
{
    const Pair a1 { a[1], a[1] }, a2 { a[2], a[2] }, a3 { a[3], a[3] }, a4 { a[4], a[4] };
    const Pair b0 { b[0], b[0] }, b1 { b[1], b[1] }, b2 { b[2], b[2] }, b3 { b[3], b[3] }, b4 { b[4], b[4] };
    Pair v1 = state[1], v2 = state[2], v3 = state[3], v4 = state[4];
    for (int i = 0; i < n; ++i)
    {
        const Pair x { (double) left[i], stereo ? (double) right[i] : 0.0 };
        const Pair v0 = x - a1 * v1 - a2 * v2 - a3 * v3 - a4 * v4;
        const Pair y = b0 * v0 + b1 * v1 + b2 * v2 + b3 * v3 + b4 * v4;
        out[i] = y * y;
        v4 = v3;
        v3 = v2;
        v2 = v1;
        v1 = v0;
    }
    state[1] = v1;
    state[2] = v2;
    state[3] = v3;
    state[4] = v4;
}
// On x86-64 GCC builds the filter for AVX2 too (three-operand forms save
// the copies that two-operand SSE needs) and the loader picks; the lanes
// never mix and nothing is fused, so the bits are the same.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
 #define VELTRANE_LOUDNESS_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define VELTRANE_LOUDNESS_CLONES
#endif

VELTRANE_LOUDNESS_CLONES
void kWeightStereo (const float* left, const float* right, int n, const double* b, const double* a, Pair* state, Pair* out) noexcept
{
    kWeight<true> (left, right, n, b, a, state, out);
}

VELTRANE_LOUDNESS_CLONES
void kWeightMono (const float* x, int n, const double* b, const double* a, Pair* state, Pair* out) noexcept
{
    kWeight<false> (x, nullptr, n, b, a, state, out);
}
VELTRANE_LOUDNESS_CLONES
void sumGroupOf (int k, const Pair* squares, std::int64_t size, const std::int64_t* ends, std::int64_t length,
                 std::int64_t ring, Pair* sums) noexcept
{
    switch (k)
    {
        case 1: sumGroup<1> (squares, size, ends, length, ring, sums); break;
        case 2: sumGroup<2> (squares, size, ends, length, ring, sums); break;
        case 3: sumGroup<3> (squares, size, ends, length, ring, sums); break;
        default: sumGroup<4> (squares, size, ends, length, ring, sums); break;
    }
}
// The ring, left as it comes. With the loudness range it is megabytes long,
// and every 4 KB page first touched costs a page fault (on virtual machines
// several microseconds each, some 3 % of a plain render for the two
// meters): on Linux such a ring lies on 2 MB boundaries and is offered to
// the kernel for huge pages, which cover it in a few faults.
constexpr std::size_t hugePage = std::size_t (2) << 20;

Pair* allocateRing (std::size_t frames)
{
    const std::size_t bytes = frames * sizeof (Pair);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= hugePage)
    {
        const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        if (void* p = std::aligned_alloc (hugePage, rounded))
        {
            madvise (p, rounded, MADV_HUGEPAGE);   // only advice: without huge pages it works as before
            return static_cast<Pair*> (p);
        }
        throw std::bad_alloc();
    }
#endif
    void* p = std::aligned_alloc (alignof (Pair), (bytes + alignof (Pair) - 1) / alignof (Pair) * alignof (Pair));
    if (p == nullptr)
        throw std::bad_alloc();
    return static_cast<Pair*> (p);
}
} // namespace

void Bs1770Loudness::Release::operator() (Pair* p) const noexcept
{
    std::free (p);
}

Bs1770Loudness::Bs1770Loudness (int channels, unsigned long rate, bool range)
    : numChannels (channels), withRange (range), peaks ((size_t) std::max (channels, 0), 0.0)
{
    if (channels < 1 || channels > 2)
        throw std::invalid_argument ("BS.1770 loudness: one or two channels");
    if (rate < 16 || rate > 2822400)
        throw std::invalid_argument ("BS.1770 loudness: sample rate out of range");

    // libebur128's K-weighting: a high shelf and a high pass, their
    // coefficients multiplied out into one fourth-order filter.
    double f0 = 1681.974450955533;
    double G = 3.999843853973347;
    double Q = 0.7071752369554196;
    double K = std::tan (M_PI * f0 / (double) rate);
    const double Vh = std::pow (10.0, G / 20.0);
    const double Vb = std::pow (Vh, 0.4996667741545416);
    double pb[3] = { 0.0, 0.0, 0.0 };
    double pa[3] = { 1.0, 0.0, 0.0 };
    const double rb[3] = { 1.0, -2.0, 1.0 };
    double ra[3] = { 1.0, 0.0, 0.0 };
    const double a0 = 1.0 + K / Q + K * K;
    pb[0] = (Vh + Vb * K / Q + K * K) / a0;
    pb[1] = 2.0 * (K * K - Vh) / a0;
    pb[2] = (Vh - Vb * K / Q + K * K) / a0;
    pa[1] = 2.0 * (K * K - 1.0) / a0;
    pa[2] = (1.0 - K / Q + K * K) / a0;
    f0 = 38.13547087602444;
    Q = 0.5003270373238773;
    K = std::tan (M_PI * f0 / (double) rate);
    ra[1] = 2.0 * (K * K - 1.0) / (1.0 + K / Q + K * K);
    ra[2] = (1.0 - K / Q + K * K) / (1.0 + K / Q + K * K);
    b[0] = pb[0] * rb[0];
    b[1] = pb[0] * rb[1] + pb[1] * rb[0];
    b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
    b[3] = pb[1] * rb[2] + pb[2] * rb[1];
    b[4] = pb[2] * rb[2];
    a[0] = pa[0] * ra[0];
    a[1] = pa[0] * ra[1] + pa[1] * ra[0];
    a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
    a[3] = pa[1] * ra[2] + pa[2] * ra[1];
    a[4] = pa[2] * ra[2];

    // The ring: the longest window rounded up to whole 100 ms.
    hundredMs = (std::int64_t) ((rate + 5) / 10);
    const unsigned long window = range ? 3000 : 400;
    ringFrames = (std::int64_t) (rate * window / 1000);
    if (ringFrames % hundredMs != 0)
        ringFrames = ringFrames + hundredMs - ringFrames % hundredMs;

    gating.length = 4 * hundredMs;
    gating.hop = hundredMs;
    gating.nextEnd = gating.length;
    // libebur128 keeps no 3 s block where its ring is shorter (rates under
    // about 150 Hz).
    if (range && 30 * hundredMs <= ringFrames)
    {
        shortTerm.length = 30 * hundredMs;
        shortTerm.hop = 10 * hundredMs;
        shortTerm.nextEnd = shortTerm.length;
    }
    // Blocks are summed four at a time: the oldest frame still needed lies
    // at most a block and four hops behind the newest.
    // Left as it comes: every square is written before it is read.
    ringSize = std::max (gating.length + 4 * gating.hop, shortTerm.length + 4 * shortTerm.hop) + step;
    squares.reset (allocateRing ((size_t) ringSize));
}

void Bs1770Loudness::add (const float* const* channels, int numFrames)
{
    for (int done = 0; done < numFrames;)
    {
        const int n = std::min (numFrames - done, step);
        const float* part[2] = { channels[0] + done, numChannels == 2 ? channels[1] + done : nullptr };
        for (int c = 0; c < numChannels; ++c)
            peaks[(size_t) c] = largestMagnitude (part[c], n, (float) peaks[(size_t) c]);
        filter (part, n);
        sumBlocks (gating, gating.nextEnd, false, gating.kept);
        if (shortTerm.length > 0)
            sumBlocks (shortTerm, shortTerm.nextEnd, false, shortTerm.kept);
        done += n;
    }
}

void Bs1770Loudness::filter (const float* const* channels, int numFrames)
{
    FlushToZero ftz;
    for (int done = 0; done < numFrames;)
    {
        // Up to the end of the ring, then on from its start.
        const std::int64_t at = (filtered + done) % ringSize;
        const int n = (int) std::min<std::int64_t> (numFrames - done, ringSize - at);
        Pair* out = squares.get() + at;
        if (numChannels == 2)
            kWeightStereo (channels[0] + done, channels[1] + done, n, b, a, state, out);
        else
            kWeightMono (channels[0] + done, n, b, a, state, out);
        done += n;
    }
    filtered += numFrames;
}

void Bs1770Loudness::sumBlocks (const Schedule& s, std::int64_t& nextEnd, bool everything, std::vector<double>& into) const
{
    const double gate = absoluteGate();
    for (;;)
    {
        int due = 0;
        while (due < 4 && nextEnd + due * s.hop <= filtered)
            ++due;
        if (due == 0 || (due < 4 && ! everything))
            return;
        std::int64_t ends[4];
        for (int j = 0; j < due; ++j)
            ends[(size_t) j] = nextEnd + j * s.hop;
        Pair sums[4];
        sumGroupOf (due, squares.get(), ringSize, ends, s.length, ringFrames, sums);
        for (size_t j = 0; j < (size_t) due; ++j)
        {
            double energy = 0.0;
            energy += sums[j][0];
            if (numChannels == 2)
                energy += sums[j][1];
            energy /= (double) s.length;
            if (energy >= gate)
                into.push_back (energy);
        }
        nextEnd += due * s.hop;
    }
}

std::vector<double> Bs1770Loudness::gatingBlockEnergies() const
{
    auto energies = gating.kept;
    std::int64_t nextEnd = gating.nextEnd;
    sumBlocks (gating, nextEnd, true, energies);
    return energies;
}

std::vector<double> Bs1770Loudness::shortTermBlockEnergies() const
{
    auto energies = shortTerm.kept;
    if (shortTerm.length > 0)
    {
        std::int64_t nextEnd = shortTerm.nextEnd;
        sumBlocks (shortTerm, nextEnd, true, energies);
    }
    return energies;
}

double Bs1770Loudness::integratedLufs() const
{
    return integratedLufs ({ this });
}

double Bs1770Loudness::integratedLufs (const std::vector<const Bs1770Loudness*>& meters)
{
    std::vector<std::vector<double>> blocks;
    for (const auto* m : meters)
        if (m != nullptr)
            blocks.push_back (m->gatingBlockEnergies());
    // The relative gate from the mean of every block over the absolute one,
    // then the mean of those over both.
    double relativeThreshold = 0.0;
    size_t count = 0;
    for (const auto& list : blocks)
        for (double z : list)
        {
            ++count;
            relativeThreshold += z;
        }
    if (count == 0)
        return -HUGE_VAL;
    relativeThreshold /= (double) count;
    relativeThreshold *= relativeGateFactor();
    double gated = 0.0;
    count = 0;
    for (const auto& list : blocks)
        for (double z : list)
            if (z >= relativeThreshold)
            {
                ++count;
                gated += z;
            }
    if (count == 0)
        return -HUGE_VAL;
    gated /= (double) count;
    return energyToLoudness (gated);
}

double Bs1770Loudness::relativeThresholdLufs() const
{
    const auto blocks = gatingBlockEnergies();
    if (blocks.empty())
        return -70.0;
    double relativeThreshold = 0.0;
    for (double z : blocks)
        relativeThreshold += z;
    relativeThreshold /= (double) blocks.size();
    relativeThreshold *= relativeGateFactor();
    return energyToLoudness (relativeThreshold);
}

double Bs1770Loudness::loudnessRangeLu() const
{
    // EBU Tech 3342 as libebur128 reads it: the 3 s blocks over the
    // absolute gate and over -20 LU of their mean power, from the 10th to
    // the 95th percentile (nearest rank, rounded).
    auto blocks = shortTermBlockEnergies();
    if (blocks.empty())
        return 0.0;
    std::sort (blocks.begin(), blocks.end());
    double power = 0.0;
    for (double z : blocks)
        power += z;
    power /= (double) blocks.size();
    const double integrated = minusTwentyDecibels() * power;
    size_t first = 0;
    while (first < blocks.size() && blocks[first] < integrated)
        ++first;
    const size_t size = blocks.size() - first;
    if (size == 0)
        return 0.0;
    const double high = blocks[first + (size_t) ((double) (size - 1) * 0.95 + 0.5)];
    const double low = blocks[first + (size_t) ((double) (size - 1) * 0.1 + 0.5)];
    return energyToLoudness (high) - energyToLoudness (low);
}
