#pragma once

#include "processor/StoredSettings.h"

#include <vector>

// The window's undo and redo: the settings (and the live A/B slot) before
// and after each step the user took in the window, a knob's whole drag, a
// click, a preset load or an A/B switch. The host's automation is no step,
// and the history is the window's own, never the host's.
class EditHistory
{
public:
    struct Point
    {
        StoredSettings settings;
        int slot = 0;
        bool operator== (const Point& o) const noexcept { return settings == o.settings && slot == o.slot; }
        bool operator!= (const Point& o) const noexcept { return ! operator== (o); }
    };

    // Adds a step, unless it changed nothing; forgets whatever was undone.
    void record (const Point& before, const Point& after);
    bool canUndo() const noexcept { return position > 0; }
    bool canRedo() const noexcept { return position < (int) steps.size(); }
    // Where to go back (or forward) to; nothing when there is no step.
    const Point* undo() noexcept;
    const Point* redo() noexcept;

    // Far more than anyone takes back, and a few kilobytes each.
    static constexpr int maximumSteps = 200;

private:
    struct Step { Point before, after; };
    std::vector<Step> steps;
    int position = 0;   // steps before it are done, from it on undone
};
