// Counts mutex locks taken by the current thread while armed, to prove that
// an audio path never locks. Replaces pthread_mutex_lock and _trylock for the
// whole program (the framework's CriticalSection and std::mutex both end up
// there), so include it in exactly one source file of a test program.
// ThreadSanitizer intercepts the same functions; under it nothing is
// replaced and counting reports itself unavailable.
#pragma once

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
 #define VELTRANE_LOCK_COUNTING 0
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define VELTRANE_LOCK_COUNTING 0
 #endif
#endif
#ifndef VELTRANE_LOCK_COUNTING
 #define VELTRANE_LOCK_COUNTING 1
#endif

namespace lock_counter
{
inline thread_local bool armed = false;
inline std::atomic<int> locksWhileArmed { 0 };
constexpr bool available = VELTRANE_LOCK_COUNTING != 0;

using LockFunction = int (*) (pthread_mutex_t*);

// Looked up on first use, without a guarded static: initialising one can
// itself take a mutex.
inline LockFunction next (std::atomic<LockFunction>& cached, const char* name) noexcept
{
    auto f = cached.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        f = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, name));
        cached.store (f, std::memory_order_release);
    }
    return f;
}
} // namespace lock_counter

#if VELTRANE_LOCK_COUNTING
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    static std::atomic<lock_counter::LockFunction> real { nullptr };
    if (lock_counter::armed)
        lock_counter::locksWhileArmed.fetch_add (1);
    return lock_counter::next (real, "pthread_mutex_lock") (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    static std::atomic<lock_counter::LockFunction> real { nullptr };
    if (lock_counter::armed)
        lock_counter::locksWhileArmed.fetch_add (1);
    return lock_counter::next (real, "pthread_mutex_trylock") (mutex);
}
#endif
