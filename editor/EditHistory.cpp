/*
 * Undo and redo move one cursor over a bounded list of before/after pairs, returning pointers into
 * that list.
 */
#include "editor/EditHistory.h"

void EditHistory::record (const Point& before, const Point& after)
{
    if (before == after)
        return;
    steps.resize ((size_t) position);
    steps.push_back ({ before, after });
    // Past the limit the oldest step goes, and position then lands on the new size either way.
    if ((int) steps.size() > maximumSteps)
        steps.erase (steps.begin());
    position = (int) steps.size();
}

const EditHistory::Point* EditHistory::undo() noexcept
{
    if (! canUndo())
        return nullptr;
    return &steps[(size_t) --position].before;
}

const EditHistory::Point* EditHistory::redo() noexcept
{
    if (! canRedo())
        return nullptr;
    return &steps[(size_t) position++].after;
}
