#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

// Runs work(0) .. work(count - 1) on up to `threads` threads, each taking
// the next index as it comes free, and returns when all are done. The
// indices start in order, so with one thread it is a plain loop.
inline void parallelFor (int count, int threads, const std::function<void (int)>& work)
{
    threads = std::clamp (threads, 1, std::max (count, 1));
    if (threads == 1)
    {
        for (int i = 0; i < count; ++i)
            work (i);
        return;
    }
    std::atomic<int> next { 0 };
    auto worker = [&]
    {
        for (int i = next++; i < count; i = next++)
            work (i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back (worker);
    worker();
    for (auto& t : pool)
        t.join();
}

// The machine's cores, for the default number of files worked on at once.
inline int machineCores()
{
    return std::max (1, (int) std::thread::hardware_concurrency());
}
