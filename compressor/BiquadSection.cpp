/*
 * Computes the coefficients of the sections. design applies the textbook biquad formulas for the
 * chosen type, divides by a0 and stores the result, leaving the x and y history alone so a
 * redesign mid-stream keeps its memory. setUnity covers unknown types, clear gives silence, and
 * hasFiniteState lets a caller spot a history that has gone infinite or NaN.
 */
#include "compressor/BiquadSection.h"

#include <cmath>

namespace compressor
{

void BiquadSection::design (int type, double frequency, double sampleRate, double q) noexcept
{
    // w is 2 pi times frequency over sample rate; for example, 1000 Hz at 48000 Hz gives about
    // 0.1309 radians per sample.
    const double w = frequency * 6.283185307179586 / sampleRate;
    const double s = std::sin (w);
    const double c = std::cos (w);
    const double alpha = s / (2.0 * q);

    double nb0, nb1, nb2, na0, na1, na2;

    switch (type)
    {
        case lowPass:
            nb0 = (1.0 - c) / 2.0;  nb1 = 1.0 - c;     nb2 = (1.0 - c) / 2.0;
            na0 = 1.0 + alpha;      na1 = -2.0 * c;    na2 = 1.0 - alpha;
            break;

        case highPass:
            nb0 = (1.0 + c) / 2.0;  nb1 = -(1.0 + c);  nb2 = (1.0 + c) / 2.0;
            na0 = 1.0 + alpha;      na1 = -2.0 * c;    na2 = 1.0 - alpha;
            break;

        case bandPass:
            nb0 = alpha;            nb1 = 0.0;         nb2 = -alpha;
            na0 = 1.0 + alpha;      na1 = -2.0 * c;    na2 = 1.0 - alpha;
            break;

        case bandPassPeakGainQ:
            nb0 = s / 2.0;          nb1 = 0.0;         nb2 = -s / 2.0;
            na0 = 1.0 + alpha;      na1 = -2.0 * c;    na2 = 1.0 - alpha;
            break;

        case notch:
            nb0 = 1.0;              nb1 = -2.0 * c;    nb2 = 1.0;
            na0 = 1.0 + alpha;      na1 = -2.0 * c;    na2 = 1.0 - alpha;
            break;

        case allPass:
            nb0 = 1.0 - alpha;      nb1 = -2.0 * c;    nb2 = 1.0 + alpha;
            na0 = 1.0 + alpha;      na1 = -2.0 * c;    na2 = 1.0 - alpha;
            break;

        // At 0 dB the numerator equals the denominator, so the section passes its input unchanged.
        case peakingUnity:
            nb0 = 1.0 + alpha;      nb1 = -2.0 * c;    nb2 = 1.0 - alpha;
            na0 = 1.0 + alpha;      na1 = -2.0 * c;    na2 = 1.0 - alpha;
            break;

        case lowShelfUnity:
        case highShelfUnity:
        {
            // At 0 dB the shelf's sqrt(A) terms drop out and 2 alpha is s / q.
            const double twoAlpha = s / q;
            nb0 = 2.0 + twoAlpha;   nb1 = -4.0 * c;    nb2 = 2.0 - twoAlpha;
            na0 = 2.0 + twoAlpha;   na1 = -4.0 * c;    na2 = 2.0 - twoAlpha;
            break;
        }

        default:
            setUnity (sampleRate);
            return;
    }

    // Dividing by na0 stores the normalised form that step uses, with a0 taken as 1.
    b0 = nb0 / na0;
    b1 = nb1 / na0;
    b2 = nb2 / na0;
    a1 = na1 / na0;
    a2 = na2 / na0;
}

void BiquadSection::setUnity (double sampleRate) noexcept
{
    // 2 pi times 100 Hz; with q 0.5, alpha = s / (2 x 0.5) = s, so a0 is 1 + s.
    const double w = 628.3185307179587 / sampleRate;
    const double s = std::sin (w);
    const double c = std::cos (w);
    const double a0 = 1.0 + s;

    b0 = 1.0;
    // Numerator and denominator are the same polynomial, so b1 equals a1, b2 equals a2, and b0 is
    // exactly 1.
    b1 = a1 = -2.0 * c / a0;
    b2 = a2 = (1.0 - s) / a0;
}

void BiquadSection::clear() noexcept
{
    b0 = b1 = b2 = a1 = a2 = 0.0;
    resetState();
}

bool BiquadSection::hasFiniteState() const noexcept
{
    return std::isfinite (y1) && std::isfinite (y2) && std::isfinite (x1) && std::isfinite (x2);
}

} // namespace compressor
