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
        return (float) step (input);
    }

    // The output before it is narrowed to float.
    double step (float input) noexcept
    {
        const double x = input;
        const double y = ((b0 * x + b1 * x1) + b2 * x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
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

// Two sections run side by side, one per channel, each with its own
// coefficients and history: the same operations in the same order as
// BiquadSection::process, two lanes at a time, so the results are identical
// to the bit. Loaded from and stored back to the sections around a run of
// samples.
class BiquadPair
{
public:
    explicit BiquadPair (const BiquadSection& first, const BiquadSection& second) noexcept
        : b0 { first.b0, second.b0 }, b1 { first.b1, second.b1 }, b2 { first.b2, second.b2 },
          a1 { first.a1, second.a1 }, a2 { first.a2, second.a2 },
          y1 { first.y1, second.y1 }, y2 { first.y2, second.y2 },
          x1 { first.x1, second.x1 }, x2 { first.x2, second.x2 }
    {
    }

    typedef double Lanes __attribute__ ((vector_size (2 * sizeof (double))));

    inline void process (float input0, float input1, float& output0, float& output1) noexcept
    {
        const Lanes y = step (input0, input1);
        output0 = (float) y[0];
        output1 = (float) y[1];
    }

    // The two outputs before they are narrowed to float.
    inline Lanes step (float input0, float input1) noexcept
    {
        const Lanes x { (double) input0, (double) input1 };
        const Lanes y = ((b0 * x + b1 * x1) + b2 * x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void storeState (BiquadSection& first, BiquadSection& second) const noexcept
    {
        first.y1 = y1[0];  second.y1 = y1[1];
        first.y2 = y2[0];  second.y2 = y2[1];
        first.x1 = x1[0];  second.x1 = x1[1];
        first.x2 = x2[0];  second.x2 = x2[1];
    }

private:
    Lanes b0, b1, b2, a1, a2;
    Lanes y1, y2, x1, x2;
};

} // namespace compressor
