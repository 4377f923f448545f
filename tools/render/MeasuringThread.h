#pragma once

#include <JuceHeader.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Measuring takes about as long as limiting, so measurements run on a
// thread of their own while the next block is limited. Blocks are copied
// into a small pool of buffers; when all are in flight the producer waits,
// which bounds the memory whatever the file's length.
class MeasuringThread
{
public:
    struct Block
    {
        juce::AudioBuffer<float> audio;
        juce::int64 index = 0;
    };

    explicit MeasuringThread (std::function<void (Block&)> workToDo)
        : work (std::move (workToDo)), thread ([this] { run(); }) {}

    ~MeasuringThread() { finish(); }

    MeasuringThread (const MeasuringThread&) = delete;
    MeasuringThread& operator= (const MeasuringThread&) = delete;

    // A buffer to fill and then hand over with submit().
    Block& acquire (int numChannels, int numSamples)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return ! spare.empty() || created < poolSize; });
        if (spare.empty())
        {
            spare.push_back (std::make_unique<Block>());
            ++created;
        }
        current = std::move (spare.front());
        spare.pop_front();
        current->audio.setSize (numChannels, numSamples, false, false, true);
        return *current;
    }

    void submit()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            pending.push_back (std::move (current));
        }
        changed.notify_all();
    }

    // Waits for every submitted block to be measured.
    void finish()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    static constexpr int poolSize = 8;

    void run()
    {
        for (;;)
        {
            std::unique_ptr<Block> block;
            {
                std::unique_lock<std::mutex> lock (mutex);
                changed.wait (lock, [this] { return ! pending.empty() || stopping; });
                if (pending.empty())
                    return;
                block = std::move (pending.front());
                pending.pop_front();
            }
            work (*block);
            {
                const std::lock_guard<std::mutex> lock (mutex);
                spare.push_back (std::move (block));
            }
            changed.notify_all();
        }
    }

    std::function<void (Block&)> work;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Block>> pending, spare;
    std::unique_ptr<Block> current;
    int created = 0;
    bool stopping = false;
    std::thread thread;
};
