#pragma once

#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// The largest magnitude among n samples, starting from `from`, as the
// loudness meters take it: "a > m ? a : m", so that a NaN never becomes it.
// Eight samples at a time; maxps(a, m) is that very comparison, so the
// result is the same as one sample after the other.
inline float largestMagnitude (const float* x, int n, float from) noexcept
{
    float m = from;
    int i = 0;
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    for (; i + 8 <= n; i += 8)
    {
        low = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + i), magnitude), low);
        high = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + i + 4), magnitude), high);
    }
    float lanes[8];
    _mm_storeu_ps (lanes, low);
    _mm_storeu_ps (lanes + 4, high);
    for (float v : lanes)
        m = v > m ? v : m;
#endif
    for (; i < n; ++i)
        m = std::abs (x[i]) > m ? std::abs (x[i]) : m;
    return m;
}
