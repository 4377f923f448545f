#pragma once

#include <JuceHeader.h>

#include <cstdint>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// Samples to the integer words of a file. Full scale is 2^31 in 32-bit
// words, which libsndfile narrows to the word length by dropping the low
// bits. Rounding (to nearest, ties to even) and clipping are those of the
// framework's writers, so a file comes out as it always has.
namespace fileWords
{
inline int wordOf (float x) noexcept
{
    const double sample = x;
    if (sample <= -1.0)
        return std::numeric_limits<int>::min();
    if (sample >= 1.0)
        return std::numeric_limits<int>::max();
    if (sample > -1.0)
        return juce::roundToInt ((double) std::numeric_limits<int>::max() * sample);
    return 0; // NaN
}

// n samples of one channel: words[i * stride] gets each one's word and
// x[i] the value the file then holds. Returns how many lay beyond full
// scale. Four samples at a time where the processor has SSE2: the same
// conversions, each rounding as the one-at-a-time code rounds.
inline juce::int64 convert (float* x, int n, int* words, int stride, int bits) noexcept
{
    const int shift = 32 - bits;
    const float step = 1.0f / (float) (1 << (bits - 1));
    juce::int64 clipped = 0;
    int i = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);
    const __m128d fullScale = _mm_set1_pd ((double) std::numeric_limits<int>::max());
    const __m128i smallest = _mm_set1_epi32 (std::numeric_limits<int>::min());
    const __m128i largest = _mm_set1_epi32 (std::numeric_limits<int>::max());
    const __m128i shiftCount = _mm_cvtsi32_si128 (shift);
    const __m128 stepVector = _mm_set1_ps (step);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 s = _mm_loadu_ps (x + i);
        // Exact in double, then rounded by the current rounding mode (to
        // nearest, ties to even), as adding 1.5 * 2^52 rounds.
        const __m128d low = _mm_mul_pd (_mm_cvtps_pd (s), fullScale);
        const __m128d high = _mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (s, s)), fullScale);
        __m128i w = _mm_unpacklo_epi64 (_mm_cvtpd_epi32 (low), _mm_cvtpd_epi32 (high));
        const __m128i atMost = _mm_castps_si128 (_mm_cmple_ps (s, minusOne));
        const __m128i atLeast = _mm_castps_si128 (_mm_cmpge_ps (s, one));
        const __m128i notANumber = _mm_castps_si128 (_mm_cmpunord_ps (s, s));
        const __m128i special = _mm_or_si128 (_mm_or_si128 (atMost, atLeast), notANumber);
        w = _mm_or_si128 (_mm_andnot_si128 (special, w),
                          _mm_or_si128 (_mm_and_si128 (atMost, smallest), _mm_and_si128 (atLeast, largest)));
        const int over = _mm_movemask_ps (_mm_or_ps (_mm_cmpgt_ps (s, one), _mm_cmplt_ps (s, minusOne)));
        clipped += __builtin_popcount ((unsigned) over);
        _mm_storeu_ps (x + i, _mm_mul_ps (_mm_cvtepi32_ps (_mm_sra_epi32 (w, shiftCount)), stepVector));
        alignas (16) int lanes[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), w);
        for (int k = 0; k < 4; ++k)
            words[(i + k) * stride] = lanes[k];
    }
#endif
    for (; i < n; ++i)
    {
        const int word = wordOf (x[i]);
        if (x[i] > 1.0f || x[i] < -1.0f)
            ++clipped;
        words[i * stride] = word;
        x[i] = (float) (word >> shift) * step;
    }
    return clipped;
}
} // namespace fileWords
