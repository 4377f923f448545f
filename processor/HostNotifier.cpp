#include "processor/HostNotifier.h"

HostNotifier::HostNotifier (std::function<void()> taskToRun) : task (std::move (taskToRun))
{
    startTimer (intervalMs);
}

HostNotifier::~HostNotifier()
{
    stopTimer();
}

void HostNotifier::detach()
{
    stopTimer();
    const juce::ScopedLock sl (lock);
    task = nullptr;
}

void HostNotifier::timerCallback()
{
    const juce::ScopedLock sl (lock);
    if (task)
        task();
}

void HostNotifier::release (std::unique_ptr<HostNotifier> notifier)
{
    if (notifier == nullptr)
        return;
    notifier->detach();
    // The message that deletes it owns it: a program whose message loop
    // never runs (the renderer destroys processors on its worker threads)
    // drops the message undelivered at shutdown, and the notifier with it.
    std::shared_ptr<HostNotifier> owned (std::move (notifier));
    if (! juce::MessageManager::existsAndIsCurrentThread())
        juce::MessageManager::callAsync ([owned] {});
}
