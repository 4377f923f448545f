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
        // left end's piece from there on, its right end's up to there. A
        // whole window that is one piece reads that piece's largest from
        // both; only a window cut off at an end of x can lie inside a piece
        // and short of its other end, and then the piece's maximum from
        // that end is the window's.
        const int lastStart = ((n - 1) / width) * width;
        for (int k = 0; k < std::min (n, reach); ++k)
            out[k] = cutWindow (k, n, reach, width, lastStart);
        if (n > 2 * reach)
        {
            // Windows within x: left end i, right end i + 2 reach.
            const float* back = backward.data();
            const float* ahead = forward.data() + 2 * reach;
            float* centre = out + reach;
            for (int i = 0; i < n - 2 * reach; ++i)
                centre[i] = back[i] > ahead[i] ? back[i] : ahead[i];
        }
        for (int k = std::max (reach, n - reach); k < n; ++k)
            out[k] = cutWindow (k, n, reach, width, lastStart);
    }

private:
    float cutWindow (int k, int n, int reach, int width, int lastStart) const
    {
        const int left = std::max (0, k - reach), right = std::min (n - 1, k + reach);
        if (left == 0 && right < width)
            return forward[(size_t) right];
        if (right == n - 1 && left >= lastStart)
            return backward[(size_t) left];
        const float a = backward[(size_t) left], b = forward[(size_t) right];
        return a > b ? a : b;
    }

    std::vector<float> forward, backward;
};
