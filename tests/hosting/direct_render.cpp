// The processor driven directly, the reference for the hosting checks.
//   veltrane_direct_render <job arguments> --out audio.f32 --table table.txt
// Writes the rendered audio (float32, one channel after the other) and, after
// rendering, the latency and each parameter's name, value, default and text.

#include "processor/LimiterFilter.h"
#include "tests/hosting/RenderJob.h"

#include <fstream>

// The indexed parameter calls used below (setParameter, getParameter, getParameterName and the
// rest) are deprecated in the framework, so their warnings are silenced until the matching end
// macro.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    std::vector<std::string> args (argv + 1, argv + argc), rest;
    const auto job = hosting::RenderJob::fromArguments (args, rest);
    std::string outPath, tablePath;
    // Stopping at i + 1 means every flag has a following value; a trailing flag with no value is
    // ignored, its path stays empty and the check below rejects the run.
    for (size_t i = 0; i + 1 < rest.size(); ++i)
    {
        if (rest[i] == "--out")   outPath = rest[++i];
        else if (rest[i] == "--table") tablePath = rest[++i];
    }
    // Exit codes: 2 for bad arguments, 3 for a rejected bus layout, 1 for a failed write.
    if (outPath.empty() || tablePath.empty() || job.channels < 1 || job.channels > 2 || job.blockSize < 1)
    {
        std::fprintf (stderr, "usage: veltrane_direct_render <job> --out FILE --table FILE\n");
        return 2;
    }

    LimiterFilter processor;
    const auto set = job.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return 3;
    processor.prepareToPlay (job.sampleRate, job.blockSize);
    // Initial writes go in once, after preparing and before any audio.
    for (const auto& w : job.writes)
        processor.setParameter (w.index, w.value);

    const auto input = hosting::makeStimulus (job);
    // Copying the input sizes each output channel to numSamples, so every block can overwrite its
    // own span in place.
    std::vector<std::vector<float>> output = input;
    juce::AudioBuffer<float> buffer (job.channels, job.blockSize);
    juce::MidiBuffer midi;
    // The final block may be short: numSamples 1000 with blockSize 512 gives blocks of 512 and
    // 488.
    for (int start = 0, block = 0; start < job.numSamples; start += job.blockSize, ++block)
    {
        // A block's automation lands before that block is processed.
        for (const auto& w : job.automation)
            if (w.block == block)
                processor.setParameter (w.index, w.value);
        const int n = std::min (job.blockSize, job.numSamples - start);
        // Keeping the allocation lets the buffer shrink for a short final block without
        // reallocating.
        buffer.setSize (job.channels, n, false, false, true);
        for (int c = 0; c < job.channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);
        processor.processBlock (buffer, midi);
        for (int c = 0; c < job.channels; ++c)
            std::copy_n (buffer.getReadPointer (c), n, output[(size_t) c].begin() + start);
    }

    std::ofstream audio (outPath, std::ios::binary);
    // Channels are written whole, one after another, so a reader splits the file at channel times
    // numSamples.
    for (const auto& channel : output)
        audio.write (reinterpret_cast<const char*> (channel.data()), (std::streamsize) (channel.size() * sizeof (float)));

    std::ofstream table (tablePath);
    table << "latency\t" << processor.getLatencySamples() << "\n";
    for (int i = 0; i < processor.getNumParameters(); ++i)
        table << i << "\t" << processor.getParameterName (i) << "\t"
              << hosting::RenderJob::number (processor.getParameter (i)) << "\t"
              << hosting::RenderJob::number (processor.getParameterDefaultValue (i)) << "\t"
              << processor.getParameterText (i) << "\n";

    return audio.good() && table.good() ? 0 : 1;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
