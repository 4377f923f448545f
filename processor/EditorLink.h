#pragma once

// The processor's side of its open window, which may outlive it: the window
// reads the processor from its timer, so when the processor goes first it
// says so, under the lock the window registered, and the window stops.
class EditorLink
{
public:
    // The processor is being destroyed: stop reading it. Called with the
    // window's lock held.
    virtual void processorDestroyed() noexcept = 0;

protected:
    ~EditorLink() = default;
};
