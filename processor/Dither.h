#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>

// Requantisation to 16..24 bits: triangular dither of one step peak, rounding
// to the nearest step and second-order error feedback that pushes the
// requantisation noise up in frequency.
struct DitherState
{
    int randCurrent = 0;
    int randPrevious = 0;
    float error1 = 0.0f;
    float error2 = 0.0f;
};

class Dither
{
public:
    Dither() noexcept;

    // Word-length selector from the "dither" parameter: Q <= 1 means off,
    // Q >= 2 requantises to 2Q + 12 bits. Capped at 10, the largest Q the
    // parameter's range can give, so that no value overflows the shift.
    static int wordLengthSelector (float ditherValue) noexcept;

    // The step sizes of one word length, worked out once per block.
    struct Steps
    {
        explicit Steps (int q) noexcept;

        float stepsPerUnit;  // S = 2^(2Q + 11)
        float step;          // 1 / S
        float randomScale;   // one step per 2^31 of random difference
        float halfStep;
    };

    // One sample requantised with the state of its channel.
    inline float process (float y, DitherState& state, const Steps& steps) noexcept;
    float process (float y, DitherState& state, int q) noexcept { return process (y, state, Steps (q)); }

    // A NaN or infinity that reached the error feedback would otherwise ride
    // on every later dithered sample: drop such errors at the block's end.
    void recoverIfNonFinite() noexcept;

    // Uniform integers 0..2^31-1. Each processor has its own generator state
    // so that the audio thread never takes the C library's lock; the
    // sequence is the one an unseeded rand() gives. The C library's
    // generator is an additive lagged Fibonacci one (each new word is the
    // sum of the words 31 and 3 places back, and the draw is that sum
    // without its lowest bit); it is seeded by the library and then run
    // here, inline, because a call per sample and channel costs more than
    // the step itself.
    int nextRandom() noexcept
    {
        const auto sum = (uint32_t) table[front] + (uint32_t) table[rear];
        table[front] = (int32_t) sum;
        front = front + 1 < tableLength ? front + 1 : 0;
        rear = rear + 1 < tableLength ? rear + 1 : 0;
        return (int) (sum >> 1);
    }

    DitherState ditherLeft, ditherRight;

private:
    static constexpr int tableLength = 31;   // the library's state of 128 bytes
    int32_t table[tableLength] {};
    int front = 0, rear = 0;
};

inline float Dither::process (float y, DitherState& state, const Steps& steps) noexcept
{
    state.randPrevious = state.randCurrent;
    state.randCurrent = nextRandom();

    const float shaped = y + ((state.error1 + state.error1) - state.error2) * 0.5f;
    const auto randomDifference = (int32_t) ((uint32_t) state.randCurrent - (uint32_t) state.randPrevious);
    const float v = (float) randomDifference * steps.randomScale + (steps.halfStep + shaped);

    // Round down to a whole step: truncation toward zero, one more step
    // down for negative values. Values beyond the 32-bit range saturate.
    const float scaled = v * steps.stepsPerUnit;
    int64_t quantised;
    if (scaled >= 2147483648.0f)
        quantised = std::numeric_limits<int32_t>::max();
    else if (scaled < -2147483648.0f)
        quantised = std::numeric_limits<int32_t>::min();
    else if (scaled != scaled)
        quantised = 0;
    else
        quantised = (int64_t) scaled - (v < 0.0f ? 1 : 0);
    if (quantised < std::numeric_limits<int32_t>::min())
        quantised = std::numeric_limits<int32_t>::min();

    // Whole steps times a power of two: the products are exact, the same
    // as dividing by S.
    const float qf = (float) (int32_t) quantised;
    state.error2 = state.error1;
    state.error1 = shaped - steps.step * qf;
    return qf * steps.step;
}
