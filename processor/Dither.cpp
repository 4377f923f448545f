#include "processor/Dither.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

Dither::Dither() noexcept
{
    // The library seeds its table as an unseeded rand() starts; the table
    // and the two places in it are taken over from there.
    random_data randomData;
    char randomState[128] {};
    std::memset (&randomData, 0, sizeof (randomData));
    initstate_r (1u, randomState, sizeof (randomState), &randomData);
    std::memcpy (table, randomData.state, sizeof (table));
    front = (int) (randomData.fptr - randomData.state);
    rear = (int) (randomData.rptr - randomData.state);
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

Dither::Steps::Steps (int q) noexcept
    : stepsPerUnit ((float) std::ldexp (1.0, 2 * q + 11)),
      step (1.0f / stepsPerUnit),
      randomScale (step * 0x1p-31f),
      halfStep (step * 0.5f)
{
}

void Dither::recoverIfNonFinite() noexcept
{
    for (auto* s : { &ditherLeft, &ditherRight })
        if (! std::isfinite (s->error1 + s->error2))
            s->error1 = s->error2 = 0.0f;
}
