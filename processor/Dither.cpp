#include "processor/Dither.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

Dither::Dither() noexcept
{
    std::memset (&randomData, 0, sizeof (randomData));
    initstate_r (1u, randomState, sizeof (randomState), &randomData);
}

int Dither::wordLengthSelector (float ditherValue) noexcept
{
    const float scaled = ditherValue * 10.0f;
    if (! (scaled < 11.0f))
        return scaled != scaled ? 0 : 10;
    if (scaled <= -1.0f)
        return 0;
    return (int) scaled;
}

int Dither::nextRandom() noexcept
{
    int32_t r = 0;
    random_r (&randomData, &r);
    return r;
}

float Dither::process (float y, DitherState& state, int q) noexcept
{
    const float stepsPerUnit = (float) std::ldexp (1.0, 2 * q + 11);
    const float step = 1.0f / stepsPerUnit;

    state.randPrevious = state.randCurrent;
    state.randCurrent = nextRandom();

    const float shaped = y + ((state.error1 + state.error1) - state.error2) * 0.5f;
    const auto randomDifference = (int32_t) (state.randCurrent - state.randPrevious);
    const float v = (float) randomDifference * (step * 0x1p-31f) + (step * 0.5f + shaped);

    // Round down to a whole step: truncation toward zero, one more step
    // down for negative values. Values beyond the 32-bit range saturate.
    const float scaled = v * stepsPerUnit;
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

    const float qf = (float) (int32_t) quantised;
    state.error2 = state.error1;
    state.error1 = shaped - step * qf;
    return qf / stepsPerUnit;
}

void Dither::recoverIfNonFinite() noexcept
{
    for (auto* s : { &ditherLeft, &ditherRight })
        if (! std::isfinite (s->error1 + s->error2))
            s->error1 = s->error2 = 0.0f;
}
