#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <cstdint>

// The audio thread's side of the window's loudness panel: after each block it
// hands over the block's finished figures (input and output peak, the gain
// it applied) and the output samples, through two single-producer,
// single-consumer rings that the window's timer drains. The audio thread
// never waits for the reader and never allocates: when a ring is full the
// block's samples are counted as dropped, and the reader marks the figures
// that missed them as stale.
//
// The rings are allocated by attach(), on the message thread, the first time
// a panel opens, and kept until the processor goes, so the audio thread can
// never see them freed. While nothing is attached the audio thread does no
// work here beyond one relaxed load and one counter.
class AnalysisFeed
{
public:
    // Everything the history and the loudness need of one block.
    struct Block
    {
        int numSamples = 0;
        int numChannels = 0;          // 1 or 2
        int sampleRate = 0;
        float inputPeak = 0.0f;       // largest input magnitude, linear
        float outputPeak = 0.0f;      // largest output magnitude, linear
        float gain = 1.0f;            // the least gain of the block: limiter and pre-stage
        bool samplesIncluded = false; // false: the sample ring was full, the samples are lost
    };

    // 2^18 frames: 1.4 s at 192 kHz, 5.5 s at 48 kHz of a stalled message
    // thread before anything is lost.
    static constexpr int sampleCapacity = 1 << 18;
    static constexpr int blockCapacity = 8192;

    AnalysisFeed() = default;
    AnalysisFeed (const AnalysisFeed&) = delete;
    AnalysisFeed& operator= (const AnalysisFeed&) = delete;

    // Message thread.
    void attach();
    void detach() noexcept { attached.store (false, std::memory_order_release); }
    bool isAttached() const noexcept { return attached.load (std::memory_order_acquire); }

    // Audio thread: the block's output (one or two channels) and its figures.
    // Blocks that arrive while nothing is attached only count as dropped.
    void push (const float* const* output, int numChannels, int numSamples, int sampleRate,
               float inputPeak, float outputPeak, float gain) noexcept;

    // Reader (one thread at a time). popBlock takes the next block's figures;
    // when its samples were included, readSamples must then take exactly
    // numSamples frames (in as many calls as suit the caller) before the
    // next popBlock.
    bool popBlock (Block& block) noexcept;
    void readSamples (float* left, float* right, int numFrames) noexcept;

    // Samples that never reached a reader since construction: full rings,
    // or blocks played while nothing was attached.
    std::uint64_t getDroppedSamples() const noexcept { return droppedSamples.load (std::memory_order_relaxed); }

    // The largest magnitude of one or two channels; NaN counts as nothing,
    // infinity as itself.
    static float peakOf (const float* const* channels, int numChannels, int numSamples) noexcept;

private:
    std::atomic<bool> attached { false };
    std::atomic<std::uint64_t> droppedSamples { 0 };
    bool allocated = false;   // message thread only

    juce::AbstractFifo blockFifo { blockCapacity };
    juce::AbstractFifo sampleFifo { sampleCapacity };
    juce::HeapBlock<Block> blocks;
    juce::HeapBlock<float> leftSamples, rightSamples;
};
