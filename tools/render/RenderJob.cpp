/*
 * Renders one input file through the limiter and gathers what the report and plot need.
 * ProcessorRun drives the processing and hands each block to two MeasuringThreads through
 * callbacks. The input thread measures the input's loudness. The output thread writes the file,
 * measures the output as written, and feeds a WaveformSummary. WaveformSummary gives the plot
 * per-column extremes, energy and smallest gain, or only the smallest gain through a four-lane
 * path when there is no plot. Once the run ends, both threads are finished and the writer is
 * closed before tags, warnings and the plot are handled. Both pending files are committed last.
 */
#include "RenderJob.h"

#include "MeasuringThread.h"
#include "Plot.h"
#include "ProcessorRun.h"
#include "Report.h"
#include "TagCopy.h"
#include "processor/LimiterFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
// Below this level the ratio of output to input says more about dither and
// rounding than about the gain, so such samples do not count towards the
// gain reduction.
constexpr float gainProbeLevel = 1.0f / 32.0f;
// Samples either side searched for the output's peak when the audio was
// low-passed (see WaveformSummary::lowPassed).
constexpr int lowPassReach = 8;
// The plot's width in columns; the summary keeps one Column per plot column.
constexpr int plotColumns = 1400;

}

// A negative column count becomes zero, and an empty vector makes add() return at once.
WaveformSummary::WaveformSummary (int numColumns, juce::int64 total)
    : columns ((size_t) std::max (numColumns, 0)), totalSamples (total) {}

void WaveformSummary::add (const float* const* input, const float* const* output, int channels,
                           juce::int64 firstIndex, int count, double outputGain, const float* const* written)
{
    // With no separate written buffer, the waveform shows the same samples the gain is read from.
    if (written == nullptr)
        written = output;
    // This also keeps the division by totalSamples below from seeing zero.
    if (columns.empty() || totalSamples <= 0)
        return;

    numChannels = std::max (1, channels);
    // Peaks are recomputed for each stretch passed in, one vector per channel, resized to this
    // call's count.
    if (lowPassed)
    {
        nearbyPeaks.resize ((size_t) channels);
        for (int ch = 0; ch < channels; ++ch)
        {
            nearbyPeaks[(size_t) ch].resize ((size_t) count);
            slidingMaximum.compute (output[ch], count, lowPassReach, nearbyPeaks[(size_t) ch].data());
        }
    }
    // Dividing by the gain from input to output leaves only the limiting in the ratio; a
    // non-positive gain turns every measured gain into zero instead of dividing by zero.
    const float inverseGain = outputGain > 0.0 ? (float) (1.0 / outputGain) : 0.0f;
    if (gainOnly)
    {
        addGainOnly (input, output, channels, count, inverseGain);
        return;
    }
    const auto numColumns = (juce::int64) columns.size();
    int i = 0;
    while (i < count)
    {
        const juce::int64 index = firstIndex + i;
        // Floor mapping, clamped for indices past the end. With 14000 samples and 1400 columns,
        // index 25 falls in column 2, and nextStart is (3·14000+1399)/1400 = 30, the first index
        // whose floor lands in column 3.
        const juce::int64 col = std::min (index * numColumns / totalSamples, numColumns - 1);
        // First sample of the next column.
        const juce::int64 nextStart = ((col + 1) * totalSamples + numColumns - 1) / numColumns;
        // The column's end, as an offset within this block, cut at the block's end; a column
        // spanning two blocks is finished by the next call.
        const int end = (int) std::min<juce::int64> (count, nextStart - firstIndex);
        auto& c = columns[(size_t) col];
        // Counted once per column step, not per channel, so it holds samples per channel.
        c.samples += end - i;

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* in = input[ch];
            const float* out = output[ch];
            const float* shown = written[ch];
            // Float partial sums for this stretch are added to the column's double totals.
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
                    float o = std::abs (out[k]);
                    // The largest output within reach (a NaN here stays one).
                    if (lowPassed && ! std::isnan (o))
                        o = nearbyPeaks[(size_t) ch][(size_t) k];
                    // Example: throughGain 2, input 0.5, output 0.5 gives g = 0.5/0.5/2 = 0.5,
                    // about 6 dB of reduction.
                    const float g = o / a * inverseGain;
                    if (g < c.gain)
                        c.gain = g;
                }
            }
            c.inSquares += inSquares;
            c.outSquares += outSquares;
        }
        // The running minimum across all columns; it gives maxGainReductionDb when there is no
        // plot.
        smallestGain = std::min (smallestGain, c.gain);
        // Always advances by at least one sample, even if end does not pass i.
        i = std::max (end, i + 1);
    }
}

// The same gains as add() takes, and the same smallest one: a sample under
// the probe level, or whose gain is NaN, is passed over.
void WaveformSummary::addGainOnly (const float* const* input, const float* const* output, int channels, int count,
                                   float inverseGain)
{
    // A GCC/Clang vector of four floats: comparisons yield per-lane masks, and ?: selects per
    // lane.
    typedef float Floats __attribute__ ((vector_size (4 * sizeof (float))));
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* in = input[ch];
        const float* out = lowPassed ? nearbyPeaks[(size_t) ch].data() : output[ch];
        const float* own = output[ch];
        Floats smallest {};
        // Every lane starts at 1.0, no reduction, so a lane that never sees a probed sample leaves
        // the minimum alone.
        smallest = smallest + 1.0f;
        int k = 0;
        for (; k + 4 <= count; k += 4)
        {
            Floats x, y, z;
            std::memcpy (&x, in + k, sizeof x);
            std::memcpy (&y, out + k, sizeof y);
            std::memcpy (&z, own + k, sizeof z);
            // Absolute value by selection, since std::abs does not take these vectors.
            const Floats a = x < 0.0f ? -x : x;
            Floats o = y < 0.0f ? -y : y;
            // The largest output within reach, unless the sample is NaN.
            if (lowPassed)
                o = z != z ? z : o;
            const Floats g = o / a * inverseGain;
            // Lanes under the probe level offer the current smallest, which changes nothing.
            const Floats taken = a > gainProbeLevel ? g : smallest;
            // A NaN gain fails this comparison, so it never becomes the minimum, matching the
            // scalar rule.
            smallest = taken < smallest ? taken : smallest;
        }
        // Folds the four lanes into the minimum carried over from earlier blocks and channels.
        float m = smallestGain;
        for (int lane = 0; lane < 4; ++lane)
            m = smallest[lane] < m ? smallest[lane] : m;
        // The remaining zero to three samples, under the same rules as the lanes.
        for (; k < count; ++k)
        {
            const float a = std::abs (in[k]);
            if (a > gainProbeLevel)
            {
                float o = std::abs (own[k]);
                if (lowPassed && ! std::isnan (o))
                    o = out[k];
                const float g = o / a * inverseGain;
                m = g < m ? g : m;
            }
        }
        smallestGain = m;
    }
}

namespace
{
// Example: plural (1, "sample", "samples") gives "1 sample", and a count of 3 gives "3 samples".
std::string plural (juce::int64 count, const char* one, const char* many)
{
    return std::to_string (count) + " " + (count == 1 ? one : many);
}
}

RenderOutcome renderFile (AudioInput& input, const RenderRequest& request)
{
    RenderOutcome outcome;
    auto& report = outcome.report;
    // Sets the error on both the outcome and its report and returns a copy, so every early return
    // skips the commits at the end.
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
    // Requests below 16 samples are raised to 16.
    const int blockSize = std::max (request.blockSize, 16);

    report.inputName = input.getName();
    report.outputName = request.output.getFullPathName().toStdString();
    report.sampleRate = sampleRate;
    report.numChannels = numChannels;
    report.lengthInSamples = total;

    // The output thread's two-entry pointer arrays rely on at most two channels.
    if (numChannels < 1 || numChannels > 2)
        return fail (report.inputName + ": has " + std::to_string (numChannels) + " channels; only mono and stereo are supported");
    const auto* format = formatForExtension (request.output.getFileExtension());
    if (format == nullptr)
        return fail (report.outputName + ": " + whyNotAnOutputFormat (request.output.getFileExtension()));
    std::string error;
    // A bit depth of 0 means no depth fits, with error filled in.
    const int bits = chooseBitDepth (*format, request.bits, input.getBitsPerSample(), error);
    if (bits == 0)
        return fail (error);
    report.outputFormat = format->name;
    report.bitsPerSample = bits;

    ProcessorRun run (request.settings, request.inputGainDb, numChannels, sampleRate, blockSize);
    run.replay = request.processed;
    auto& limiter = run.getLimiter();
    const int latency = run.getLatency();
    const double outputGain = run.getOutputGain();
    // The gain from the input as read to the output, but for limiting.
    const double throughGain = outputGain * (double) run.getInputGain();
    report.latencySamples = latency;
    report.inputGainDb = gainToDb (run.getInputGain());
    report.settings = describeSettings (limiter);
    report.thresholdDb = -20.0 * limiter.getParameter (LimiterFilter::thresholdIndex);
    // Auto-gain is stored as exactly 1.0 when on. When it is off, the peaks land at the threshold
    // plus the gain: threshold -6 dB with an output gain of 2 gives about +0.02 dB, labelled
    // "peaks".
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
    report.truePeakFellBack = report.truePeakMode && ! limiter.getGainComputer().canRunTruePeak();
    report.target = request.target;

    PendingOutputFile pending (request.output);
    if (! pending.create (error))
        return fail (error);
    const auto metadata = input.getMetadata();
    auto writer = AudioFileWriter::create (*format, pending, sampleRate, numChannels, bits, total, metadata, error);
    if (writer == nullptr)
        return fail (error);

    LoudnessMeter inputMeter (numChannels, sampleRate, LoudnessMeter::loudnessRange | LoudnessMeter::bs1770TruePeak);
    auto outputMeterShared = std::make_shared<LoudnessMeter> (numChannels, sampleRate);
    auto& outputMeter = *outputMeterShared;
    WaveformSummary summary (plotColumns, total);
    // Only when true-peak mode really runs; when it falls back to sample peaks, the ratios are
    // read sample by sample.
    summary.lowPassed = report.truePeakMode && limiter.getGainComputer().canRunTruePeak();
    // No plot path means only the smallest gain is gathered.
    summary.gainOnly = request.plot == juce::File();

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
    // Reused across blocks; setSize keeps its storage where it can.
    juce::AudioBuffer<float> processed; // the output before the writer rounds it in place
    MeasuringThread outputThread ([&outputMeter, &summary, &writer, &writeFailed, &processed, numChannels, throughGain] (MeasuringThread::Block& b)
    {
        const int n = b.audio.getNumSamples();
        const float* in[2] {};
        const float* out[2] {};
        const float* written[2] {};
        // Each block's first numChannels channels hold the aligned input, and the rest hold the
        // output.
        for (int c = 0; c < numChannels; ++c)
        {
            in[c] = b.audio.getReadPointer (c);
            out[c] = b.audio.getReadPointer (numChannels + c);
            written[c] = out[c];
        }
        // The gain alone needs only the output before the writer rounds it
        // in place; the plot also shows the words written, so it works on
        // a copy of what came before.
        if (summary.gainOnly)
        {
            summary.add (in, out, numChannels, b.index, n, throughGain);
        }
        else
        {
            processed.setSize (numChannels, n, false, false, true);
            for (int c = 0; c < numChannels; ++c)
            {
                processed.copyFrom (c, 0, b.audio, numChannels + c, 0, n);
                out[c] = processed.getReadPointer (c);
            }
        }
        // Wraps the block's own output channels without copying, so after writing they hold the
        // words the file got.
        juce::AudioBuffer<float> output (b.audio.getArrayOfWritePointers() + numChannels, numChannels, n);
        // After one failed write, later blocks are no longer written; onOutput reads the flag on
        // the limiter's side.
        if (! writeFailed && ! writer->write (output))
            writeFailed = true;
        if (! summary.gainOnly)
            summary.add (in, out, numChannels, b.index, n, throughGain, written);
        outputMeter.add (output, 0, n);
    });

    // Skipped when the input's figures were passed in, so the input thread then receives nothing.
    if (! request.inputStats)
        run.onInput = [&inputThread, numChannels] (const juce::AudioBuffer<float>& block, int real)
        {
            auto& measured = inputThread.acquire (numChannels, real);
            for (int c = 0; c < numChannels; ++c)
                measured.audio.copyFrom (c, 0, block, c, 0, real);
            inputThread.submit();
        };
    run.onOutput = [&outputThread, &writeFailed] (const float* const* in, const float* const* out, int channels,
                                                  juce::int64 index, int count)
    {
        // Twice the channels: input first, output after, as the output thread reads them.
        auto& measured = outputThread.acquire (2 * channels, count);
        measured.index = index;
        for (int c = 0; c < channels; ++c)
        {
            measured.audio.copyFrom (c, 0, in[c], count);
            measured.audio.copyFrom (channels + c, 0, out[c], count);
        }
        outputThread.submit();
        // Reports a write failure back to the run through the callback's result.
        return ! writeFailed;
    };
    if (! run.run (input, request.cancel, request.progress, error))
    {
        // The run reports cancelling as "interrupted" and a failed output callback as an empty
        // error.
        if (error == "interrupted")
            return fail (report.outputName + ": interrupted; nothing written");
        if (error.empty())
            return fail (report.outputName + ": cannot be written (is the disk full?)");
        return fail (error);
    }
    report.absurdInputSamples = run.getAbsurdSamples();
    // Both threads must drain before writeFailed is final and before the meters and summary are
    // read.
    inputThread.finish();
    outputThread.finish();
    if (writeFailed)
        return fail (report.outputName + ": cannot be written (is the disk full?)");

    // Read before close, while the writer is still open.
    report.clippedSamples = writer->getClippedSamples();
    if (! writer->close (error))
        return fail (error);
    // An empty temporary file after a successful close is still taken as a failed write.
    if (pending.getTemporaryFile().getSize() <= 0)
        return fail (report.outputName + ": cannot be written (is the disk full?)");
    if (const auto source = input.getSourceFile(); source != juce::File())
        for (const auto& lost : copyTags (source, pending.getTemporaryFile(), format->container, format->name))
            report.warnings.push_back (report.outputName + ": " + lost);

    report.input = request.inputStats ? *request.inputStats : inputMeter.result();
    report.output = outputMeter.result();
    // A smallest gain of 0.5 gives about 6.02 dB; gains above 1 are reported as 0 dB.
    report.maxGainReductionDb = std::max (0.0, -gainToDb (summary.smallestGain));

    if (report.absurdInputSamples > 0)
        report.warnings.push_back (report.inputName + ": " + plural (report.absurdInputSamples, "sample lies", "samples lie")
                                   + " beyond +60 dBFS" + (report.inputGainDb != 0.0 ? " after the input gain" : "")
                                   + ", no real signal; limited as if at +60 dBFS");
    if (const auto& notCopied = writer->getMetadataNotCopied(); ! notCopied.empty())
    {
        std::string list;
        for (size_t i = 0; i < notCopied.size(); ++i)
            list += (i == 0 ? "" : i + 1 == notCopied.size() ? " and " : ", ") + notCopied[i];
        report.warnings.push_back (report.outputName + ": " + format->name + " has no room for " + list
                                   + " of the input; not copied");
    }
    for (const auto& warning : input.getWarnings())
        report.warnings.push_back (warning);
    for (const auto& notCarried : metadata.notCarried)
        report.warnings.push_back (report.outputName + ": " + notCarried);
    if (report.clippedSamples > 0)
        report.warnings.push_back (report.outputName + ": " + plural (report.clippedSamples, "sample", "samples")
                                   + " beyond full scale, clipped to it");
    if (report.truePeakFellBack)
        report.warnings.push_back (report.outputName + ": true-peak mode held sample peaks: it runs from "
                                   + std::to_string (LimiterFilter::lowestTruePeakRateHz()) + " Hz on, and the file is at "
                                   + std::to_string ((long long) std::llround (sampleRate)) + " Hz");
    if (const auto over = ceilingWarning (report); ! over.empty())
        report.warnings.push_back (over);

    std::unique_ptr<PendingOutputFile> pendingPlot;
    // The plot goes to its own temporary file, so a plot failure returns before either file is
    // committed.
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
    // Shared so that an album's figures can combine the outputs of several tracks.
    outcome.outputMeter = std::move (outputMeterShared);
    return outcome;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
