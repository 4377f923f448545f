/*
 * Guards two optional slots and the live slot's index with one lock. It saves them as a child
 * element whose "active" attribute names the live slot as "A" or "B".
 */
#include "processor/CompareSlots.h"

namespace
{
const char* const slotTags[2] = { "A", "B" };
// Any slot number other than 1 means A, so an index that is out of range never reaches the arrays.
int held (int slot) { return slot == 1 ? 1 : 0; }
} // namespace

int CompareSlots::getActive() const
{
    const juce::ScopedLock sl (lock);
    return active;
}

std::optional<StoredSettings> CompareSlots::get (int slot) const
{
    const juce::ScopedLock sl (lock);
    return slots[held (slot)];
}

void CompareSlots::set (int slot, const StoredSettings& settings)
{
    const juce::ScopedLock sl (lock);
    slots[held (slot)] = settings;
}

void CompareSlots::setActive (int slot)
{
    const juce::ScopedLock sl (lock);
    active = held (slot);
}

bool CompareSlots::isUnused() const
{
    const juce::ScopedLock sl (lock);
    return active == 0 && ! slots[0] && ! slots[1];
}

void CompareSlots::writeTo (juce::XmlElement& parent, const StoredSettings& live) const
{
    const juce::ScopedLock sl (lock);
    auto* e = parent.createNewChildElement (tag);
    e->setAttribute ("active", slotTags[active]);
    for (int slot = 0; slot < 2; ++slot)
    {
        const auto& kept = slot == active ? std::optional<StoredSettings> (live) : slots[slot];
        if (kept)
            kept->writeTo (*e->createNewChildElement (slotTags[slot]));
    }
}

void CompareSlots::readFrom (const juce::XmlElement& parent, const StoredSettings& fresh)
{
    const juce::ScopedLock sl (lock);
    // Everything is cleared first, so a state without the element, or one missing a slot, leaves A
    // live and that slot empty.
    active = 0;
    slots[0].reset();
    slots[1].reset();
    const auto* e = parent.getChildByName (tag);
    if (e == nullptr)
        return;
    // Any value other than "B", a missing attribute included, gives A.
    active = e->getStringAttribute ("active") == slotTags[1] ? 1 : 0;
    for (int slot = 0; slot < 2; ++slot)
        if (const auto* kept = e->getChildByName (slotTags[slot]))
            slots[slot] = StoredSettings::readFrom (*kept, fresh);
}
