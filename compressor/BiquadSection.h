#pragma once

namespace compressor
{

// One second-order IIR section in Direct Form I, run in double precision.
//
// The compressor filters its key signal through two of these so that the
// gain can follow one band of the input (a high-pass keeps the bass from
// pumping the mix, for instance). The coefficients are stored already
// divided by a0.
struct BiquadSection
{
    enum Type
    {
        lowPass = 0,
        highPass = 1,
        bandPass = 2,           // 0 dB at the peak
        bandPassPeakGainQ = 3,  // peak gain equals q
        notch = 4,
        allPass = 5,
        peakingUnity = 6,       // the 0 dB forms of the EQ filters pass
        lowShelfUnity = 7,      // their input unchanged
        highShelfUnity = 8
    };

    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double y1 = 0.0, y2 = 0.0;
    double x1 = 0.0, x2 = 0.0;

    // One sample. The sum is formed in exactly this order so that results
    // are reproducible to the bit (the build disables contraction into FMA).
    float process (float input) noexcept
    {
        const double x = input;
        const double y = ((b0 * x + b1 * x1) + b2 * x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return (float) y;
    }

    // Coefficients of one of the nine responses above (frequency and sample
    // rate in Hz). The state is kept. Any other type gets the unity response.
    void design (int type, double frequency, double sampleRate, double q) noexcept;

    // The filter-off setting: a peaking filter at 0 dB (100 Hz, q 0.5), which
    // passes the input through to within double rounding. The state is kept.
    void setUnity (double sampleRate) noexcept;

    // Coefficients and state to zero: the section outputs silence until it
    // is designed again.
    void clear() noexcept;

    // Forgets the signal history only.
    void resetState() noexcept { y1 = y2 = x1 = x2 = 0.0; }

    bool hasFiniteState() const noexcept;
};

} // namespace compressor
