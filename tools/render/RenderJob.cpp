#include "RenderJob.h"

#include "Plot.h"
#include "processor/LimiterFilter.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
// Below this level the ratio of output to input says more about dither and
// rounding than about the gain, so such samples do not count towards the
// gain reduction.
constexpr float gainProbeLevel = 1.0f / 32.0f;
constexpr int plotColumns = 1400;

// Measuring takes about as long as limiting, so the input and the output
// are measured on threads of their own while the next block is limited.
// Blocks are copied into a small pool of buffers; when all are in flight
// the producer waits, which bounds the memory whatever the file's length.
class MeasuringThread
{
public:
    struct Block
    {
        juce::AudioBuffer<float> audio;
        juce::int64 index = 0;
    };

    explicit MeasuringThread (std::function<void (Block&)> workToDo)
        : work (std::move (workToDo)), thread ([this] { run(); }) {}

    ~MeasuringThread() { finish(); }

    // A buffer to fill and then hand over with submit().
    Block& acquire (int numChannels, int numSamples)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return ! spare.empty() || created < poolSize; });
        if (spare.empty())
        {
            spare.push_back (std::make_unique<Block>());
            ++created;
        }
        current = std::move (spare.front());
        spare.pop_front();
        current->audio.setSize (numChannels, numSamples, false, false, true);
        return *current;
    }

    void submit()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            pending.push_back (std::move (current));
        }
        changed.notify_all();
    }

    // Waits for every submitted block to be measured.
    void finish()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    static constexpr int poolSize = 8;

    void run()
    {
        for (;;)
        {
            std::unique_ptr<Block> block;
            {
                std::unique_lock<std::mutex> lock (mutex);
                changed.wait (lock, [this] { return ! pending.empty() || stopping; });
                if (pending.empty())
                    return;
                block = std::move (pending.front());
                pending.pop_front();
            }
            work (*block);
            {
                const std::lock_guard<std::mutex> lock (mutex);
                spare.push_back (std::move (block));
            }
            changed.notify_all();
        }
    }

    std::function<void (Block&)> work;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Block>> pending, spare;
    std::unique_ptr<Block> current;
    int created = 0;
    bool stopping = false;
    std::thread thread;
};
}

WaveformSummary::WaveformSummary (int numColumns, juce::int64 total)
    : columns ((size_t) std::max (numColumns, 0)), totalSamples (total) {}

void WaveformSummary::add (const float* const* input, const float* const* output, int channels,
                           juce::int64 firstIndex, int count, double outputGain, const float* const* written)
{
    if (written == nullptr)
        written = output;
    if (columns.empty() || totalSamples <= 0)
        return;

    numChannels = std::max (1, channels);
    const auto numColumns = (juce::int64) columns.size();
    const float inverseGain = outputGain > 0.0 ? (float) (1.0 / outputGain) : 0.0f;
    int i = 0;
    while (i < count)
    {
        const juce::int64 index = firstIndex + i;
        const juce::int64 col = std::min (index * numColumns / totalSamples, numColumns - 1);
        // First sample of the next column.
        const juce::int64 nextStart = ((col + 1) * totalSamples + numColumns - 1) / numColumns;
        const int end = (int) std::min<juce::int64> (count, nextStart - firstIndex);
        auto& c = columns[(size_t) col];
        c.samples += end - i;

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* in = input[ch];
            const float* out = output[ch];
            const float* shown = written[ch];
            float inSquares = 0.0f, outSquares = 0.0f;
            for (int k = i; k < end; ++k)
            {
                c.inMin = std::min (c.inMin, in[k]);
                c.inMax = std::max (c.inMax, in[k]);
                c.outMin = std::min (c.outMin, shown[k]);
                c.outMax = std::max (c.outMax, shown[k]);
                inSquares += in[k] * in[k];
                outSquares += shown[k] * shown[k];
                const float a = std::abs (in[k]);
                if (a > gainProbeLevel)
                {
                    const float g = std::abs (out[k]) / a * inverseGain;
                    if (g < c.gain)
                        c.gain = g;
                }
            }
            c.inSquares += inSquares;
            c.outSquares += outSquares;
        }
        smallestGain = std::min (smallestGain, c.gain);
        i = std::max (end, i + 1);
    }
}

namespace
{
// Finite input samples beyond the bound at which the processor holds them
// (NaN and infinities never get this far: the file reader refuses them).
juce::int64 countAbsurdSamples (const juce::AudioBuffer<float>& block, int numSamples)
{
    juce::int64 count = 0;
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* x = block.getReadPointer (c);
        for (int i = 0; i < numSamples; ++i)
            count += std::abs (x[i]) > LimiterFilter::absurdSampleBound ? 1 : 0;
    }
    return count;
}

std::string plural (juce::int64 count, const char* one, const char* many)
{
    return std::to_string (count) + " " + (count == 1 ? one : many);
}
}

RenderOutcome renderFile (AudioInput& input, const RenderRequest& request)
{
    RenderOutcome outcome;
    auto& report = outcome.report;
    auto fail = [&outcome] (std::string message)
    {
        outcome.ok = false;
        outcome.error = message;
        outcome.report.error = std::move (message);
        return outcome;
    };

    const int numChannels = input.getNumChannels();
    const double sampleRate = input.getSampleRate();
    const juce::int64 total = input.getLengthInSamples();
    const int blockSize = std::max (request.blockSize, 16);

    report.inputName = input.getName();
    report.outputName = request.output.getFullPathName().toStdString();
    report.sampleRate = sampleRate;
    report.numChannels = numChannels;
    report.lengthInSamples = total;

    if (numChannels < 1 || numChannels > 2)
        return fail (report.inputName + ": has " + std::to_string (numChannels) + " channels; only mono and stereo are supported");
    const auto* format = formatForExtension (request.output.getFileExtension());
    if (format == nullptr)
        return fail (report.outputName + ": " + whyNotAnOutputFormat (request.output.getFileExtension()));
    std::string error;
    const int bits = chooseBitDepth (*format, request.bits, input.getBitsPerSample(), error);
    if (bits == 0)
        return fail (error);
    report.outputFormat = format->name;
    report.bitsPerSample = bits;

    LimiterFilter limiter;
    applySettings (request.settings, limiter);
    limiter.setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
    limiter.prepareToPlay (sampleRate, blockSize);
    const int latency = limiter.getLatencySamples();
    const double outputGain = std::pow (10.0, 1.5 * (double) limiter.getParameter (LimiterFilter::gainIndex) - 0.5);
    report.latencySamples = latency;
    report.settings = describeSettings (limiter);
    report.thresholdDb = -20.0 * limiter.getParameter (LimiterFilter::thresholdIndex);
    if (limiter.getParameter (LimiterFilter::autoGainIndex) == 1.0f)
    {
        report.ceilingDb = -20.0 * limiter.getParameter (LimiterFilter::ceilingIndex);
    }
    else
    {
        report.ceilingDb = report.thresholdDb + gainToDb (outputGain);
        report.ceilingLabel = "peaks";
    }
    report.truePeakMode = limiter.isTruePeak();

    PendingOutputFile pending (request.output);
    if (! pending.create (error))
        return fail (error);
    auto writer = AudioFileWriter::create (*format, pending, sampleRate, numChannels, bits, total, input.getMetadata(), error);
    if (writer == nullptr)
        return fail (error);

    LoudnessMeter inputMeter (numChannels, sampleRate), outputMeter (numChannels, sampleRate);
    WaveformSummary summary (plotColumns, total);

    // Declared after what they feed, so they finish before it goes away.
    MeasuringThread inputThread ([&inputMeter] (MeasuringThread::Block& b)
    {
        inputMeter.add (b.audio, 0, b.audio.getNumSamples());
    });
    // Output blocks carry the aligned input in their first channels and the
    // output in the others. This thread also writes the output, which keeps
    // the limiter's thread free for limiting. The gain reduction is taken
    // from the processor's output, the loudness and peaks from the words
    // the file holds.
    std::atomic<bool> writeFailed { false };
    juce::AudioBuffer<float> processed; // the output before the writer rounds it in place
    MeasuringThread outputThread ([&outputMeter, &summary, &writer, &writeFailed, &processed, numChannels, outputGain] (MeasuringThread::Block& b)
    {
        const int n = b.audio.getNumSamples();
        processed.setSize (numChannels, n, false, false, true);
        const float* in[2] {};
        const float* out[2] {};
        const float* written[2] {};
        for (int c = 0; c < numChannels; ++c)
        {
            processed.copyFrom (c, 0, b.audio, numChannels + c, 0, n);
            in[c] = b.audio.getReadPointer (c);
            out[c] = processed.getReadPointer (c);
            written[c] = b.audio.getReadPointer (numChannels + c);
        }
        juce::AudioBuffer<float> output (b.audio.getArrayOfWritePointers() + numChannels, numChannels, n);
        if (! writeFailed && ! writer->write (output))
            writeFailed = true;
        summary.add (in, out, numChannels, b.index, n, outputGain, written);
        outputMeter.add (output, 0, n);
    });

    juce::AudioBuffer<float> block (numChannels, blockSize);
    // history[k] is the input at stream position fed - latency + k, so that
    // it lines up with the processor's output block.
    juce::AudioBuffer<float> history (numChannels, latency + blockSize);
    history.clear();
    juce::MidiBuffer midi;

    const juce::int64 streamLength = total + latency;
    for (juce::int64 fed = 0; fed < streamLength;)
    {
        if (request.cancel != nullptr && request.cancel->load())
            return fail (report.outputName + ": interrupted; nothing written");

        const int n = (int) std::min<juce::int64> (blockSize, streamLength - fed);
        const int real = (int) juce::jlimit<juce::int64> (0, n, total - fed);
        block.setSize (numChannels, n, false, false, true);
        if (real > 0 && ! input.read (block, fed, real, error))
            return fail (error);
        report.absurdInputSamples += countAbsurdSamples (block, real);
        for (int c = 0; c < numChannels; ++c)
        {
            if (real < n)
                block.clear (c, real, n - real); // the tail that flushes the look-ahead
            history.copyFrom (c, latency, block, c, 0, n);
        }
        if (real > 0)
        {
            auto& measured = inputThread.acquire (numChannels, real);
            for (int c = 0; c < numChannels; ++c)
                measured.audio.copyFrom (c, 0, block, c, 0, real);
            inputThread.submit();
        }

        limiter.processBlock (block, midi);

        const int skip = (int) std::max<juce::int64> (0, latency - fed);
        const int count = n - skip;
        if (count > 0)
        {
            auto& measured = outputThread.acquire (2 * numChannels, count);
            measured.index = fed + skip - latency;
            for (int c = 0; c < numChannels; ++c)
            {
                measured.audio.copyFrom (c, 0, history, c, skip, count);
                measured.audio.copyFrom (numChannels + c, 0, block, c, skip, count);
            }
            outputThread.submit();
        }
        if (writeFailed)
            return fail (report.outputName + ": cannot be written (is the disk full?)");

        for (int c = 0; c < numChannels; ++c)
        {
            float* h = history.getWritePointer (c);
            std::memmove (h, h + n, (size_t) latency * sizeof (float));
        }
        fed += n;
        if (request.progress)
            request.progress ((double) fed / (double) streamLength);
    }
    inputThread.finish();
    outputThread.finish();
    if (writeFailed)
        return fail (report.outputName + ": cannot be written (is the disk full?)");

    report.clippedSamples = writer->getClippedSamples();
    if (! writer->close() || pending.getTemporaryFile().getSize() <= 0)
        return fail (report.outputName + ": cannot be written (is the disk full?)");

    report.input = inputMeter.result();
    report.output = outputMeter.result();
    report.maxGainReductionDb = std::max (0.0, -gainToDb (summary.smallestGain));

    if (report.absurdInputSamples > 0)
        report.warnings.push_back (report.inputName + ": " + plural (report.absurdInputSamples, "sample lies", "samples lie")
                                   + " beyond +60 dBFS, no real signal; limited as if at +60 dBFS");
    if (report.clippedSamples > 0)
        report.warnings.push_back (report.outputName + ": " + plural (report.clippedSamples, "sample", "samples")
                                   + " beyond full scale, clipped to it");

    std::unique_ptr<PendingOutputFile> pendingPlot;
    if (request.plot != juce::File())
    {
        report.plotName = request.plot.getFullPathName().toStdString();
        pendingPlot = std::make_unique<PendingOutputFile> (request.plot);
        if (! pendingPlot->create (error))
            return fail (error);
        if (! writePlot (summary, report, pendingPlot->getTemporaryFile(), error))
            return fail (report.plotName + ": " + error);
    }

    if (! pending.commit (error))
        return fail (error);
    if (pendingPlot != nullptr && ! pendingPlot->commit (error))
        return fail (error);

    outcome.ok = true;
    return outcome;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
