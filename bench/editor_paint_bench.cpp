// Cost of the window's 30 ms refresh on the message thread: one timer tick
// followed by a paint of the whole window (background, both needles with
// their shadows, every control, the version text) into a software image at
// scale 1, and at scale 2 (a 200 % desktop or window: the 2x artwork, twice
// the pixels in each direction). Divide by 30 ms for the share of the
// message thread it takes.
#include "editor/LimiterEditorComponent.h"
#include "processor/LimiterFilter.h"

#include <benchmark/benchmark.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
void refresh (benchmark::State& state, bool advanced, bool tick, float scale = 1.0f)
{
    LimiterFilter filter;
    filter.setParameter (LimiterFilter::advancedIndex, advanced ? 1.0f : 0.0f);
    std::unique_ptr<juce::AudioProcessorEditor> editor (filter.createEditor());
    auto& window = dynamic_cast<LimiterEditorComponent&> (*editor);
    window.stopTimer();   // the benchmark drives the ticks itself

    juce::Image target (juce::Image::RGB, juce::roundToInt ((float) window.getWidth() * scale),
                        juce::roundToInt ((float) window.getHeight() * scale), true);
    juce::Graphics g (target);
    g.addTransform (juce::AffineTransform::scale (scale));
    // The first paint at a scale decodes its pictures (the 2x ones take
    // about 0.4 s): not what a tick costs.
    window.paintEntireComponent (g, true);
    for (auto _ : state)
    {
        if (tick)
            window.timerCallback();   // ends with a repaint of the whole window
        else
            window.repaint();
        window.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (target.getPixelAt (100, 100));
    }
    state.counters["share_of_30ms"] = benchmark::Counter (0.030, benchmark::Counter::kIsIterationInvariantRate
                                                                          | benchmark::Counter::kInvert);
}

// With the loudness panel open the window draws through the software
// renderer: one repaint of the history, or of the figures, as the window's
// timer asks for it (the area alone, into an image the window's size).
void panelArea (benchmark::State& state, juce::Rectangle<int> area, float scale = 1.0f)
{
    LimiterFilter filter;
    filter.getPanelSettings().setOpen (true);
    std::unique_ptr<juce::AudioProcessorEditor> editor (filter.createEditor());
    auto& window = dynamic_cast<LimiterEditorComponent&> (*editor);
    window.stopTimer();
    const auto inWindow = area.translated (0, window.getLoudnessPanel().getY());

    juce::Image target (juce::Image::RGB, juce::roundToInt ((float) window.getWidth() * scale),
                        juce::roundToInt ((float) window.getHeight() * scale), true);
    // The first paint at 2x asks for the history at 2x; the next update
    // draws it so, as the window's timer would.
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        window.paintEntireComponent (g, false);
        window.timerCallback();
    }
    for (auto _ : state)
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.reduceClipRegion (inWindow);
        window.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (target.getPixelAt (inWindow.getX(), inWindow.getY()));
    }
}

void BM_WindowRefresh_Compact (benchmark::State& state) { refresh (state, false, true); }
void BM_PanelRepaint_History (benchmark::State& state) { panelArea (state, LoudnessPanel::historyArea()); }
void BM_PanelRepaint_Figures (benchmark::State& state) { panelArea (state, LoudnessPanel::figuresArea()); }
void BM_WindowRefresh_Advanced (benchmark::State& state) { refresh (state, true, true); }
void BM_WindowPaintOnly_Compact (benchmark::State& state) { refresh (state, false, false); }
void BM_WindowRefresh_Compact_200 (benchmark::State& state) { refresh (state, false, true, 2.0f); }
void BM_WindowRefresh_Advanced_200 (benchmark::State& state) { refresh (state, true, true, 2.0f); }
void BM_PanelRepaint_History_200 (benchmark::State& state) { panelArea (state, LoudnessPanel::historyArea(), 2.0f); }
void BM_PanelRepaint_Figures_200 (benchmark::State& state) { panelArea (state, LoudnessPanel::figuresArea(), 2.0f); }
}

BENCHMARK (BM_WindowRefresh_Compact)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WindowRefresh_Advanced)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WindowPaintOnly_Compact)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PanelRepaint_History)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PanelRepaint_Figures)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_WindowRefresh_Compact_200)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WindowRefresh_Advanced_200)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PanelRepaint_History_200)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PanelRepaint_Figures_200)->Unit (benchmark::kMicrosecond);

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
