#pragma once

#include <cstdint>
#include <cstdlib>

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

    // One sample requantised with the state of its channel.
    float process (float y, DitherState& state, int q) noexcept;

    // A NaN or infinity that reached the error feedback would otherwise ride
    // on every later dithered sample: drop such errors at the block's end.
    void recoverIfNonFinite() noexcept;

    // Uniform integers 0..2^31-1. Each processor has its own generator state
    // so that the audio thread never takes the C library's lock; the
    // sequence is the one an unseeded rand() gives.
    int nextRandom() noexcept;

    DitherState ditherLeft, ditherRight;

private:
    random_data randomData {};
    char randomState[128] {};
};
