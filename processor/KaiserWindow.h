#pragma once

// The zeroth-order modified Bessel function of the first kind, by its power
// series: the Kaiser window's shape, w(r) = I0(beta sqrt(1 - r^2)) / I0(beta),
// which the true-peak interpolators, the true-peak low-pass and the report's
// meter design their taps with. Fifty terms are far more than any beta used
// here needs.
inline double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        const double h = x / (2.0 * k);
        term *= h * h;
        sum += term;
    }
    return sum;
}
