/*
 * Moves each audio block's figures and output samples from the audio thread to one reader through
 * lock-free rings: one ring of Block records and a left and right sample ring that advance
 * together. push writes the samples before their Block, and the reader pops a Block and then takes
 * its samples with readSamples, which keeps the rings in step. Until attach runs, every block is
 * only counted as dropped.
 */
#include "processor/AnalysisFeed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void AnalysisFeed::attach()
{
    // Allocated only once and never freed here, so detaching and attaching again reuses the same
    // rings; calloc starts them at zero.
    if (! allocated)
    {
        blocks.calloc ((size_t) blockCapacity);
        leftSamples.calloc ((size_t) sampleCapacity);
        rightSamples.calloc ((size_t) sampleCapacity);
        allocated = true;
    }
    // Release: the audio thread sees the rings allocated before it sees the flag.
    attached.store (true, std::memory_order_release);
}

float AnalysisFeed::peakOf (const float* const* channels, int numChannels, int numSamples) noexcept
{
    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const float a = std::abs (channels[c][i]);
            peak = a > peak ? a : peak;   // a NaN never wins
        }
    return peak;
}

void AnalysisFeed::push (const float* const* output, int numChannels, int numSamples, int sampleRate,
                         float inputPeak, float outputPeak, float gain) noexcept
{
    // Empty blocks are not counted and take no slot in the block ring.
    if (numSamples <= 0)
        return;
    if (! attached.load (std::memory_order_acquire) || numChannels < 1)
    {
        droppedSamples.fetch_add ((std::uint64_t) numSamples, std::memory_order_relaxed);
        return;
    }

    // No room for the figures: the whole block is lost (its samples would
    // have no block to belong to).
    if (blockFifo.getFreeSpace() < 1)
    {
        droppedSamples.fetch_add ((std::uint64_t) numSamples, std::memory_order_relaxed);
        return;
    }

    Block block;
    block.numSamples = numSamples;
    block.numChannels = std::min (numChannels, 2);
    block.sampleRate = sampleRate;
    block.inputPeak = inputPeak;
    block.outputPeak = outputPeak;
    block.gain = gain;
    // All or nothing: a block whose samples do not all fit keeps none of them, and its Block
    // records that.
    block.samplesIncluded = sampleFifo.getFreeSpace() >= numSamples;

    // The samples go in before their block, so a reader that sees the block
    // finds them waiting.
    if (block.samplesIncluded)
    {
        const auto scope = sampleFifo.write (numSamples);
        const float* left = output[0];
        // A single channel is copied into both rings, so the reader always gets two.
        const float* right = block.numChannels > 1 ? output[1] : output[0];
        if (scope.blockSize1 > 0)
        {
            std::memcpy (leftSamples + scope.startIndex1, left, sizeof (float) * (size_t) scope.blockSize1);
            std::memcpy (rightSamples + scope.startIndex1, right, sizeof (float) * (size_t) scope.blockSize1);
        }
        // The second piece is the part that wrapped to the ring's start, and its source continues
        // blockSize1 samples into the block: 10 samples written at 262140 land as 4 at the end and
        // 6 from 0.
        if (scope.blockSize2 > 0)
        {
            std::memcpy (leftSamples + scope.startIndex2, left + scope.blockSize1, sizeof (float) * (size_t) scope.blockSize2);
            std::memcpy (rightSamples + scope.startIndex2, right + scope.blockSize1, sizeof (float) * (size_t) scope.blockSize2);
        }
    }
    else
    {
        droppedSamples.fetch_add ((std::uint64_t) numSamples, std::memory_order_relaxed);
    }

    const auto scope = blockFifo.write (1);
    // A write of one item lands in exactly one of the two pieces.
    blocks[scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2] = block;
}

bool AnalysisFeed::popBlock (Block& block) noexcept
{
    if (! allocated || blockFifo.getNumReady() < 1)
        return false;
    const auto scope = blockFifo.read (1);
    block = blocks[scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2];
    return true;
}

void AnalysisFeed::readSamples (float* left, float* right, int numFrames) noexcept
{
    // Asks for no more than is ready; any frames beyond that leave the caller's buffers untouched.
    const auto scope = sampleFifo.read (std::min (numFrames, sampleFifo.getNumReady()));
    if (scope.blockSize1 > 0)
    {
        std::memcpy (left, leftSamples + scope.startIndex1, sizeof (float) * (size_t) scope.blockSize1);
        std::memcpy (right, rightSamples + scope.startIndex1, sizeof (float) * (size_t) scope.blockSize1);
    }
    if (scope.blockSize2 > 0)
    {
        std::memcpy (left + scope.blockSize1, leftSamples + scope.startIndex2, sizeof (float) * (size_t) scope.blockSize2);
        std::memcpy (right + scope.blockSize1, rightSamples + scope.startIndex2, sizeof (float) * (size_t) scope.blockSize2);
    }
}
