// Counts heap allocations made by the current thread while armed, to prove
// that an audio path never allocates. Replaces the global operator new, so
// include it in exactly one source file of a test program.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace allocation_counter
{
inline thread_local bool armed = false;
inline std::atomic<int> allocationsWhileArmed { 0 };
} // namespace allocation_counter

void* operator new (std::size_t size)
{
    if (allocation_counter::armed)
        allocation_counter::allocationsWhileArmed.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
