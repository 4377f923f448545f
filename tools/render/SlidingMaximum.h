#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// For each k of n values, the largest magnitude among x[k - reach] to
// x[k + reach], the window cut off at both ends of x: in a few comparisons
// per value whatever the reach (the window split at multiples of its
// length into maxima running forward and backward, van Herk's and Gil and
// Werman's way). A maximum is exact whatever order it is taken in, so this
// gives what a search of every window gives. NaN is never taken ("a > m ?
// a : m" from 0).
class SlidingMaximum
{
public:
    // Fills out[0 .. n) (out must not overlap x).
    void compute (const float* x, int n, int reach, float* out)
    {
        if (n <= 0)
            return;
        const int width = 2 * reach + 1;
        forward.resize ((size_t) n);
        backward.resize ((size_t) n);
        for (int start = 0; start < n; start += width)
        {
            const int end = std::min (n, start + width);
            float m = 0.0f;
            for (int i = start; i < end; ++i)
            {
                const float a = std::abs (x[i]);
                m = a > m ? a : m;
                forward[(size_t) i] = m;
            }
            m = 0.0f;
            for (int i = end - 1; i >= start; --i)
            {
                const float a = std::abs (x[i]);
                m = a > m ? a : m;
                backward[(size_t) i] = m;
            }
        }
        // The window [k - reach, k + reach] meets at most two pieces: its
        // left end's piece from there on, its right end's up to there.
        for (int k = 0; k < n; ++k)
        {
            const int left = std::max (0, k - reach), right = std::min (n - 1, k + reach);
            const float a = backward[(size_t) left], b = forward[(size_t) right];
            // Both pieces are the same one when the window lies in it.
            out[k] = left / width == right / width ? maxOf (x, left, right) : (a > b ? a : b);
        }
    }

private:
    static float maxOf (const float* x, int from, int to)
    {
        float m = 0.0f;
        for (int i = from; i <= to; ++i)
        {
            const float a = std::abs (x[i]);
            m = a > m ? a : m;
        }
        return m;
    }

    std::vector<float> forward, backward;
};
