#pragma once

// Shared by the window tests: a processor with its window, lookup of the
// window's controls by component name, and a way to let the message loop run.

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "editor/LimiterEditorComponent.h"
#include "processor/LimiterFilter.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace juce
{
// The framework's Linux message pump, one message at a time.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace editortest
{
// Runs the message loop (timers, asynchronous notifications, change
// messages) on the test thread for the given time.
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

template <typename ControlType = juce::Component>
ControlType& control (LimiterEditorComponent& editor, const juce::String& name)
{
    for (auto* child : editor.getContent().getChildren())
        if (child->getName() == name)
            if (auto* typed = dynamic_cast<ControlType*> (child))
                return *typed;
    throw std::runtime_error ("no control named " + name.toStdString());
}

// Records what the window tells the host.
struct HostRecorder : juce::AudioProcessorListener
{
    struct Event { char kind; int index; float value; };   // 'v' value, 'b' begin, 'e' end
    std::vector<Event> events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { events.push_back ({ 'v', index, value }); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ 'b', index, 0.0f }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ 'e', index, 0.0f }); }

    int valueWritesTo (int index) const
    {
        int n = 0;
        for (const auto& e : events)
            n += (e.kind == 'v' && e.index == index) ? 1 : 0;
        return n;
    }
};

// A processor and the window it created, closed in the order a host closes
// them: window first.
struct Window
{
    explicit Window (std::initializer_list<std::pair<int, float>> presets = {})
        : filter (std::make_unique<LimiterFilter>())
    {
        for (const auto& [index, value] : presets)
            filter->setParameter (index, value);
        filter->dispatchPendingMessages();
        editor.reset (dynamic_cast<LimiterEditorComponent*> (filter->createEditor()));
    }

    ~Window()
    {
        if (filter != nullptr)
            filter->removeListener (&host);
        editor.reset();
        filter.reset();
    }

    void listenAsHost() { filter->addListener (&host); }

    template <typename ControlType = juce::Component>
    ControlType& find (const juce::String& name) { return control<ControlType> (*editor, name); }

    std::unique_ptr<LimiterFilter> filter;
    std::unique_ptr<LimiterEditorComponent> editor;
    HostRecorder host;
};
} // namespace editortest
