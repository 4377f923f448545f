#include "processor/OutputGain.h"

#include <algorithm>
#include <thread>

namespace
{
bool usable (float gain) noexcept
{
    return gain > 0.0f && std::isfinite (gain);
}
} // namespace

OutputGain::OutputGain (float initialGain, Controls initial) noexcept
    : word (pack (initialGain, 0)),
      seenThreshold (initial.threshold),
      seenCeiling (initial.ceiling),
      seenAutoGain (initial.autoGain),
      lastBlock { initialGain, false, initial }
{
}

std::optional<float> OutputGain::derive (Controls before, Controls now) noexcept
{
    using autogain::Control;
    if (now.autoGain != before.autoGain)
        return autogain::gainAfter (Control::autoGainSwitch, now.threshold, now.ceiling, now.autoGain);
    if (now.ceiling != before.ceiling)
        return autogain::gainAfter (Control::ceiling, now.threshold, now.ceiling, now.autoGain);
    if (now.threshold != before.threshold)
        return autogain::gainAfter (Control::threshold, now.threshold, now.ceiling, now.autoGain);
    return std::nullopt;
}

// A VST3 host holds values in 0..1, so a derived gain below 0 (a ceiling
// far under the threshold) comes back as 0.
bool OutputGain::isEcho (float value, uint32_t writes) const noexcept
{
    for (const auto& entry : toldGains)
    {
        const uint64_t e = entry.load (std::memory_order_relaxed);
        if (writesOf (e) != writes + 1)
            continue;
        const float derived = gainOf (e);
        if (value == derived || value == juce::jlimit (0.0f, 1.0f, derived))
            return true;
    }
    return false;
}

bool OutputGain::write (float value) noexcept
{
    uint64_t w = word.load (std::memory_order_relaxed);
    for (;;)
    {
        // The gain it already is changes nothing, and is not taken as the
        // host's setting either: hosts send all their values at once (at the
        // start, on loading), a Gain among them that they never changed.
        if (value == gainOf (w) || isEcho (value, writesOf (w)))
            return false;
        if (word.compare_exchange_weak (w, pack (value, writesOf (w) + 1), std::memory_order_relaxed))
            return true;
    }
}

void OutputGain::restore (float value, Controls restored) noexcept
{
    while (settling.exchange (true, std::memory_order_acquire))
        std::this_thread::yield();
    // A new write count: what was told to the host before is stale.
    uint64_t w = word.load (std::memory_order_relaxed);
    while (! word.compare_exchange_weak (w, pack (value, writesOf (w) + 1), std::memory_order_relaxed))
    {
    }
    seenThreshold.store (restored.threshold, std::memory_order_relaxed);
    seenCeiling.store (restored.ceiling, std::memory_order_relaxed);
    seenAutoGain.store (restored.autoGain, std::memory_order_relaxed);
    seenWrites.store (writesOf (w) + 1, std::memory_order_relaxed);
    settling.store (false, std::memory_order_release);
}

void OutputGain::remember (float gain, uint32_t writes) noexcept
{
    const auto slot = nextTold.fetch_add (1, std::memory_order_relaxed) % (uint32_t) remembered;
    toldGains[slot].store (pack (gain, writes + 1), std::memory_order_relaxed);
}

void OutputGain::announced (float value) noexcept
{
    remember (value, writesOf (word.load (std::memory_order_relaxed)));
}

float OutputGain::current (Controls now) const noexcept
{
    const uint64_t w = word.load (std::memory_order_relaxed);
    const Controls seen { seenThreshold.load (std::memory_order_relaxed), seenCeiling.load (std::memory_order_relaxed),
                          seenAutoGain.load (std::memory_order_relaxed) };
    if (now != seen && writesOf (w) == seenWrites.load (std::memory_order_relaxed))
        if (const auto derived = derive (seen, now))
            return *derived;
    return gainOf (w);
}

OutputGain::Settled OutputGain::settleHeld (Controls now) noexcept
{
    uint64_t w = word.load (std::memory_order_relaxed);

    const Controls seen { seenThreshold.load (std::memory_order_relaxed), seenCeiling.load (std::memory_order_relaxed),
                          seenAutoGain.load (std::memory_order_relaxed) };
    bool derived = false;
    if (now != seen)
    {
        if (writesOf (w) == seenWrites.load (std::memory_order_relaxed))
        {
            if (const auto gain = derive (seen, now))
            {
                // Fails only if a Gain write came in since the load: then
                // the write is this block's and stands.
                const uint64_t next = pack (*gain, writesOf (w));
                if (word.compare_exchange_strong (w, next, std::memory_order_relaxed))
                {
                    derived = gainOf (w) != *gain;
                    w = next;
                    remember (*gain, writesOf (w));
                }
            }
        }
        seenThreshold.store (now.threshold, std::memory_order_relaxed);
        seenCeiling.store (now.ceiling, std::memory_order_relaxed);
        seenAutoGain.store (now.autoGain, std::memory_order_relaxed);
    }
    seenWrites.store (writesOf (w), std::memory_order_relaxed);
    return { gainOf (w), derived, now };
}

//==============================================================================
void GainRamp::prepare (int maxHalfLookahead)
{
    capacity = std::max (1, maxHalfLookahead);
    first.malloc ((size_t) capacity);
    second.malloc ((size_t) capacity);
    glideOrigins.malloc ((size_t) capacity);
    primed = false;
    gliding = false;
    remaining = 0;
}

bool GainRamp::beginBlock (float target, const SmoothingGlide& smoothing) noexcept
{
    if (! smoothing.active || ! primed)
    {
        if (gliding)
            leaveGlide();
        return beginBlock (target, smoothing.half);
    }
    if (! gliding)
    {
        // The entries in the order they leave, from the glide's tail on.
        if (remaining > 0)
        {
            for (auto* v : { first.get(), second.get() })
            {
                std::rotate (v, v + pos, v + half);
                std::rotate (v, v + capacity - smoothing.tail, v + capacity);
            }
        }
        if (! glide.mirror (smoothing, glideOrigins.get(), capacity))
            return beginBlock (target, smoothing.half);
        gliding = true;
    }
    else if (! glide.mirror (smoothing, glideOrigins.get(), capacity))
    {
        leaveGlide();
        return beginBlock (target, smoothing.half);
    }
    half = smoothing.half;
    inverseHalf = 1.0 / (double) half;
    if (! usable (target) || ! usable (current) || ! usable (applied))
    {
        current = moving = applied = target;
        remaining = 0;
        return true;
    }
    if (remaining == 0)
    {
        if (target == current)
        {
            applied = current;
            return true;
        }
        // Full of the gain in force, whatever the layout.
        const double inverse = 1.0 / (double) current;
        std::fill (first.get(), first.get() + capacity, inverse);
        std::fill (second.get(), second.get() + capacity, inverse);
        sumFirst = sumSecond = (double) half * inverse;
    }
    if (remaining == 0 || target != moving)
    {
        moving = target;
        remaining = 2 * half - 1;
    }
    return false;
}

void GainRamp::leaveGlide() noexcept
{
    for (auto* v : { first.get(), second.get() })
        std::rotate (v, v + glide.tail, v + capacity);
    pos = 0;
    half = glide.half;
    inverseHalf = 1.0 / (double) half;
    sumFirst = sumSecond = 0.0;
    for (int i = 0; i < half; ++i)
    {
        sumFirst += first[i];
        sumSecond += second[i];
    }
    gliding = false;
}

void GainRamp::glidePush (double inverse) noexcept
{
    const auto s = glide.next();
    const double inverseLength = 1.0 / (double) s.length;
    const double oldFirst = s.drop >= 0 ? first[s.drop] : 0.0;
    const double oldFirstAlso = s.dropAlso >= 0 ? first[s.dropAlso] : 0.0;
    first[s.write] = inverse;
    sumFirst = ((inverse - oldFirst) - oldFirstAlso) + sumFirst;
    const double average = sumFirst * inverseLength;
    const double oldSecond = s.drop >= 0 ? second[s.drop] : 0.0;
    const double oldSecondAlso = s.dropAlso >= 0 ? second[s.dropAlso] : 0.0;
    second[s.write] = average;
    sumSecond = ((average - oldSecond) - oldSecondAlso) + sumSecond;
    if (s.resum)
    {
        sumFirst = glide.sumOf (first.get());
        sumSecond = glide.sumOf (second.get());
    }
    // A grown average keeps its oldest entry a sample longer, in each stage.
    if (s.drop < 0)
        remaining += 2;
    half = s.length;
    inverseHalf = inverseLength;
}

bool GainRamp::beginBlock (float target, int halfLookahead) noexcept
{
    const int m = std::clamp (halfLookahead, 1, capacity);
    // The reciprocal of a zero or non-finite gain would poison the sums.
    if (! primed || ! usable (target) || ! usable (current) || ! usable (applied))
    {
        half = m;
        inverseHalf = 1.0 / (double) m;
        current = moving = applied = target;
        remaining = 0;
        primed = true;
        return true;
    }
    if (m != half)
    {
        // A move cannot go on at another length. It goes on from where it
        // got to and heads where it was heading, refilled as the limiter
        // refills its smoothing (WindowTransition): the second average with
        // the gain applied last, the first with the newest first average.
        // Under the threshold's limiting the two smoothings stay in
        // proportion, so threshold x gain still holds the peaks at the
        // ceiling through the change.
        if (remaining > 0)
        {
            const double heading = second[(pos + half - 1) % half];
            const double inForce = 1.0 / (double) applied;
            std::fill (first.get(), first.get() + m, heading);
            std::fill (second.get(), second.get() + m, inForce);
            sumFirst = (double) m * heading;
            sumSecond = (double) m * inForce;
            pos = 0;
            remaining = 2 * m - 1;
        }
        half = m;
        inverseHalf = 1.0 / (double) m;
    }

    if (remaining == 0)
    {
        if (target == current)
        {
            applied = current;
            return true;
        }
        // Both averages full of the gain in force: the move starts from it.
        const double inverse = 1.0 / (double) current;
        std::fill (first.get(), first.get() + half, inverse);
        std::fill (second.get(), second.get() + half, inverse);
        sumFirst = sumSecond = (double) half * inverse;
        pos = 0;
    }
    if (remaining == 0 || target != moving)
    {
        moving = target;
        remaining = 2 * half - 1;
    }
    return false;
}

void GainRamp::push (double inverse) noexcept
{
    const double oldFirst = first[pos];
    first[pos] = inverse;
    sumFirst = (inverse - oldFirst) + sumFirst;
    const double average = sumFirst * inverseHalf;

    const double oldSecond = second[pos];
    second[pos] = average;
    sumSecond = (average - oldSecond) + sumSecond;

    // Re-summed once per cycle, as the limiter's own stages are, so that a
    // long run of automation never drifts.
    if (++pos >= half)
    {
        pos = 0;
        sumFirst = sumSecond = 0.0;
        for (int i = 0; i < half; ++i)
        {
            sumFirst += first[i];
            sumSecond += second[i];
        }
    }
}

void GainRamp::fill (float* gains, int n) noexcept
{
    const double inverse = 1.0 / (double) moving;
    for (int i = 0; i < n; ++i)
    {
        if (remaining == 0)
        {
            gains[i] = current;
            continue;
        }
        if (gliding)
            glidePush (inverse);
        else
            push (inverse);
        if (--remaining == 0)
        {
            current = moving;
            gains[i] = current;
        }
        else
        {
            gains[i] = (float) (1.0 / (sumSecond * inverseHalf));
        }
    }
    if (n > 0)
        applied = gains[n - 1];
}
