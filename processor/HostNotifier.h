#pragma once

#include <JuceHeader.h>

#include <functional>
#include <memory>

// A timer on the message thread that runs its task (the processor's
// announcePendingChanges) every 40 ms. A host may destroy the processor on
// another thread while a tick is running, so the two meet under a lock, and
// the timer itself is deleted on the message thread, after any tick already
// under way (see release).
class HostNotifier : private juce::Timer
{
public:
    explicit HostNotifier (std::function<void()> task);
    ~HostNotifier() override;

    // Stops the ticks for good and hands the timer to the message thread to
    // delete. After it returns the task is never run again. Any thread.
    static void release (std::unique_ptr<HostNotifier> notifier);

private:
    void timerCallback() override;
    void detach();

    static constexpr int intervalMs = 40;
    juce::CriticalSection lock;
    std::function<void()> task;
};
