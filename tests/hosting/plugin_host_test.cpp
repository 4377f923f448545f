// The bundles just built, loaded through the framework's own VST3 and LV2
// hosts the way a DAW loads them, and compared with the processor driven
// directly (veltrane_direct_render, a separate program: this one carries its
// own copy of the framework, built with plug-in hosting).

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>

#include "tests/hosting/RenderJob.h"

using hosting::RenderJob;

namespace
{
enum class Format { vst3, lv2 };

void PrintTo (Format f, std::ostream* os) { *os << (f == Format::vst3 ? "VST3" : "LV2"); }

const char* const parameterNames[] = {
    "Threshold", "Gain", "Saturation", "SatStrength", "rms", "peak", "GR", "AutoGain", "dither",
    "RMSleft", "RMSright", "mode", "wichtig", "Attack", "Release", "Ceiling", "Advanced",
    "stereolink", "LookAhead"
};
constexpr int numParameters = 19;
// The host parameters after the table: the bypass keeps the number the
// framework gave it before, True Peak follows it.
constexpr int bypassIndex = 19, truePeakIndex = 20;

// The parameters the processor's state block carries.
const int storedParameters[] = { 0, 1, 2, 3, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18 };

// Read-only outputs: an LV2 host is offered no control for them.
bool isMeter (int index) { return index == 4 || index == 5 || index == 6 || index == 9 || index == 10; }
// Kept out of hosts' automation: the meters and what nothing uses.
bool isAutomatable (int index) { return ! isMeter (index) && index != 2 && index != 3 && index != 11 && index != 12; }

juce::AudioChannelSet setFor (int channels)
{
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

// Loads the two bundles once; every check creates its own instances.
class Host
{
public:
    Host()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        vst3.findAllTypesForFile (found, VELTRANE_VST3_BUNDLE);
        if (found.size() == 1)
            vst3Description = *found[0];

        found.clear();
        lv2.searchPathsForPlugins (juce::FileSearchPath (juce::File (VELTRANE_LV2_BUNDLE).getParentDirectory().getFullPathName()), false, false);
        lv2.findAllTypesForFile (found, "urn:ulvo:veltrane");
        if (found.size() == 1)
            lv2Description = *found[0];
    }

    const juce::PluginDescription& description (Format f) const { return f == Format::vst3 ? vst3Description : lv2Description; }

    std::unique_ptr<juce::AudioPluginInstance> create (Format f, double rate = 44100.0, int block = 512)
    {
        juce::String error;
        auto& format = f == Format::vst3 ? static_cast<juce::AudioPluginFormat&> (vst3) : lv2;
        auto instance = format.createInstanceFromDescription (description (f), rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

private:
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    juce::PluginDescription vst3Description, lv2Description;
};

Host* host = nullptr;

// The host's handle on processor parameter `index`, found by the identifier
// the format publishes for it.
juce::AudioProcessorParameter* parameterFor (juce::AudioPluginInstance& p, Format f, int index)
{
    // The LV2 host names patch parameters "des:" and their URI.
    const auto wanted = f == Format::vst3 ? juce::String (index) : "des:urn:ulvo:veltrane:p" + juce::String (index);
    for (auto* param : p.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            if (hosted->getParameterID() == wanted)
                return param;
    return nullptr;
}

std::string publishedIdentifiers (juce::AudioPluginInstance& p)
{
    juce::StringArray ids;
    for (auto* param : p.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            ids.add (hosted->getParameterID());
    return ids.joinIntoString (" ").toStdString();
}

struct Rendered
{
    std::vector<std::vector<float>> audio;
    int latency = -1;
    struct Row { std::string name; float value, defaultValue; std::string text; };
    std::vector<Row> table;
};

using BlockHook = std::function<void (juce::AudioPluginInstance&, int block)>;

// Runs a job through a hosted instance. afterPrepare runs once before the
// parameter writes; beforeBlock before every block.
Rendered renderHosted (juce::AudioPluginInstance& p, Format f, const RenderJob& job,
                       const BlockHook& afterPrepare = {}, const BlockHook& beforeBlock = {})
{
    Rendered result;
    const auto set = setFor (job.channels);
    EXPECT_TRUE (p.setBusesLayout (layoutOf (set, set)));
    p.prepareToPlay (job.sampleRate, job.blockSize);
    if (afterPrepare)
        afterPrepare (p, -1);
    for (const auto& w : job.writes)
    {
        auto* param = parameterFor (p, f, w.index);
        EXPECT_NE (param, nullptr) << "parameter " << w.index;
        if (param != nullptr)
            param->setValue (w.value);
    }

    const auto input = hosting::makeStimulus (job);
    result.audio = input;
    juce::AudioBuffer<float> buffer (job.channels, job.blockSize);
    juce::MidiBuffer midi;
    for (int start = 0, block = 0; start < job.numSamples; start += job.blockSize, ++block)
    {
        for (const auto& w : job.automation)
            if (w.block == block)
                if (auto* param = parameterFor (p, f, w.index))
                    param->setValue (w.value);
        if (beforeBlock)
            beforeBlock (p, block);
        const int n = std::min (job.blockSize, job.numSamples - start);
        buffer.setSize (job.channels, n, false, false, true);
        for (int c = 0; c < job.channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);
        midi.clear();
        p.processBlock (buffer, midi);
        for (int c = 0; c < job.channels; ++c)
            std::copy_n (buffer.getReadPointer (c), n, result.audio[(size_t) c].begin() + start);
    }
    result.latency = p.getLatencySamples();
    p.releaseResources();
    return result;
}

Rendered renderDirect (const RenderJob& job)
{
    Rendered result;
    const juce::TemporaryFile audioFile, tableFile;
    juce::StringArray command { VELTRANE_DIRECT_RENDER };
    for (const auto& a : job.toArguments())
        command.add (a);
    command.addArray ({ "--out", audioFile.getFile().getFullPathName(), "--table", tableFile.getFile().getFullPathName() });

    juce::ChildProcess child;
    if (! child.start (command) || ! child.waitForProcessToFinish (60000) || child.getExitCode() != 0)
    {
        ADD_FAILURE() << "direct render failed: " << command.joinIntoString (" ");
        return result;
    }

    juce::MemoryBlock raw;
    audioFile.getFile().loadFileAsData (raw);
    const auto* samples = static_cast<const float*> (raw.getData());
    if (raw.getSize() != sizeof (float) * (size_t) (job.channels * job.numSamples))
    {
        ADD_FAILURE() << "direct render wrote " << raw.getSize() << " bytes";
        return result;
    }
    for (int c = 0; c < job.channels; ++c)
        result.audio.emplace_back (samples + c * job.numSamples, samples + (c + 1) * job.numSamples);

    juce::StringArray lines;
    lines.addLines (tableFile.getFile().loadFileAsString());
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        if (fields[0] == "latency")
            result.latency = fields[1].getIntValue();
        else if (fields.size() >= 4)
            result.table.push_back ({ fields[1].toStdString(), std::strtof (fields[2].toRawUTF8(), nullptr),
                                      std::strtof (fields[3].toRawUTF8(), nullptr), fields[4].toStdString() });
    }
    return result;
}

// Index of the first sample where two renders differ, or -1.
long firstDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b,
                      size_t from = 0, size_t to = SIZE_MAX)
{
    if (a.size() != b.size())
        return 0;
    for (size_t c = 0; c < a.size(); ++c)
    {
        to = std::min ({ to, a[c].size(), b[c].size() });
        for (size_t i = from; i < to; ++i)
            if (std::memcmp (&a[c][i], &b[c][i], sizeof (float)) != 0)
                return (long) i;
    }
    return -1;
}

// The processor's own state element, dug out of the host's wrapping of it:
// the VST3 host keeps the component state as base64 in XML, the LV2 host a
// Turtle document with the block as a base64 string.
std::unique_ptr<juce::XmlElement> processorState (Format f, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock block;
    if (f == Format::vst3)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        const auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr || ! block.fromBase64Encoding (component->getAllSubText().trim()))
            return nullptr;
    }
    else
    {
        const auto text = hostState.toString();
        const auto afterKey = text.fromFirstOccurrenceOf ("StateString", false, false);
        const auto encoded = afterKey.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        if (encoded.isEmpty() || ! block.fromBase64Encoding (encoded))
            return nullptr;
    }
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Distinct, valid values for every parameter a host may write; flags on.
std::vector<hosting::ParameterWrite> distinctWrites()
{
    std::vector<hosting::ParameterWrite> writes;
    for (int i = 0; i < numParameters; ++i)
    {
        const bool flag = i == 2 || i == 7 || i == 16 || i == 17;
        writes.push_back ({ i, flag ? 1.0f : 0.21f + 0.03125f * (float) i });
    }
    return writes;
}

class Hosted : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (host->description (GetParam()).fileOrIdentifier.isNotEmpty())
            << "bundle not found under " << (GetParam() == Format::vst3 ? VELTRANE_VST3_BUNDLE : VELTRANE_LV2_BUNDLE);
    }
};

std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "VST3" : "LV2";
}
} // namespace

TEST_P (Hosted, DescribesThePlugInByItsIdentity)
{
    const auto& d = host->description (GetParam());
    EXPECT_EQ (d.name, "Veltrane");
    EXPECT_EQ (d.manufacturerName, "Ulvo");
    EXPECT_FALSE (d.isInstrument);
    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (d.version, "1.2.5");
        EXPECT_EQ (d.category, "Fx|Dynamics");
    }
    else
    {
        EXPECT_EQ (d.fileOrIdentifier, "urn:ulvo:veltrane");
        EXPECT_EQ (d.category, "Limiter Plugin");
    }
}

TEST (Vst3Factory, ClassIdCarriesTheManufacturerAndPlugInCodes)
{
    const auto library = juce::File (VELTRANE_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/Veltrane.so");
    void* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory"));
    ASSERT_TRUE (entry != nullptr && exit != nullptr && getFactory != nullptr);
    ASSERT_TRUE (entry (handle));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Ulvo");

    int audioClasses = 0;
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo cls;
        ASSERT_EQ (factory->getClassInfo (i, &cls), Steinberg::kResultOk);
        if (std::string (cls.category) != "Audio Module Class") // the audio processor class
            continue;
        ++audioClasses;
        EXPECT_STREQ (cls.name, "Veltrane");
        EXPECT_EQ (std::string (cls.cid + 8, 4), "Ulvo");
        EXPECT_EQ (std::string (cls.cid + 12, 4), "Kvob");
    }
    EXPECT_EQ (audioClasses, 1);
    factory->release();
    exit();
    dlclose (handle);
}

// The calls a VST3 host makes for an insert on a mono track: the bus
// enabled, an arrangement asked for (its answer not looked at), set up,
// then blocks of a loud sine on the track's one channel with `hostChannels`
// channels passed. Returns the output's peak in dB after the first blocks.
static float replayMonoInsert (Steinberg::Vst::SpeakerArrangement arrangement, int hostChannels)
{
    namespace Vst = Steinberg::Vst;
    const auto library = juce::File (VELTRANE_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/Veltrane.so");
    void* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return NAN;
    auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || ! entry (handle))
        return NAN;
    auto* factory = getFactory();
    Steinberg::TUID audioClass {};
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo cls;
        if (factory->getClassInfo (i, &cls) == Steinberg::kResultOk && std::string (cls.category) == "Audio Module Class")
            std::memcpy (audioClass, cls.cid, sizeof (audioClass));
    }

    float peak = NAN;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    if (factory->createInstance (audioClass, Vst::IComponent::iid, (void**) &component) == Steinberg::kResultOk
        && component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor) == Steinberg::kResultOk
        && component->initialize (nullptr) == Steinberg::kResultOk)
    {
        constexpr int blockSize = 512;
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        auto in = arrangement, out = arrangement;
        processor->setBusArrangements (&in, 1, &out, 1);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 44100.0 };
        processor->setupProcessing (setup);
        component->setActive (true);
        processor->setProcessing (true);

        std::vector<std::vector<float>> input ((size_t) hostChannels, std::vector<float> (blockSize, 0.0f));
        auto output = input;
        float* inputs[2] {}, * outputs[2] {};
        for (int ch = 0; ch < hostChannels; ++ch)
            inputs[ch] = input[(size_t) ch].data(), outputs[ch] = output[(size_t) ch].data();
        Vst::AudioBusBuffers inBus {}, outBus {};
        inBus.numChannels = outBus.numChannels = hostChannels;
        inBus.channelBuffers32 = inputs;
        outBus.channelBuffers32 = outputs;
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;

        float largest = 0.0f;
        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < blockSize; ++i)
                input[0][(size_t) i] = 1.5f * std::sin (0.03f * (float) (block * blockSize + i));
            processor->process (data);
            if (block >= 2)
                for (float y : output[0])
                    largest = std::max (largest, std::abs (y));
        }
        peak = 20.0f * std::log10 (std::max (largest, 1.0e-9f));
        processor->setProcessing (false);
        component->setActive (false);
        component->terminate();
    }
    if (processor != nullptr)
        processor->release();
    if (component != nullptr)
        component->release();
    factory->release();
    exit();
    dlclose (handle);
    return peak;
}

// Ardour 7 on a mono track with strict I/O (its mixer's default) asks for
// mono and then passes both channels the bus had when it was loaded, the
// second one silent; the framework's VST3 wrapper would answer those blocks
// with silence. The plug-in knows the host by its program's path, so these
// calls are replayed from a copy of this program named like Ardour's. A
// host that asks for mono and passes one channel gets true mono. Either
// way the loud sine comes out at the threshold and ceiling (-0.1 dB).
TEST (Vst3MonoInsert, ProcessesTheCallsOfAMonoTrack)
{
    EXPECT_NEAR (replayMonoInsert (Steinberg::Vst::SpeakerArr::kMono, 1), -0.2f, 0.15f) << "true mono";

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto replay = self.getSiblingFile ("ardour-call-replay");
    ASSERT_TRUE (self.copyFileTo (replay));
    replay.setExecutePermission (true);
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { replay.getFullPathName(), "--replay-ardour-mono-insert" }));
    const auto printed = child.readAllProcessOutput();
    replay.deleteFile();
    const auto line = printed.fromFirstOccurrenceOf ("output peak dB ", false, false).upToFirstOccurrenceOf ("\n", false, false);
    ASSERT_TRUE (line.isNotEmpty()) << printed;
    EXPECT_NEAR (line.getFloatValue(), -0.2f, 0.15f) << "Ardour's calls";
}

TEST_P (Hosted, AcceptsMatchedMonoOrStereoOnly)
{
    using S = juce::AudioChannelSet;
    // LV2 ports are fixed in the bundle's metadata: it offers stereo alone.
    const bool vst3 = GetParam() == Format::vst3;
    struct Case { S in, out; bool accepted; };
    const Case cases[] = {
        { S::stereo(), S::stereo(), true },
        { S::mono(), S::mono(), vst3 },
        { S::mono(), S::stereo(), false },
        { S::stereo(), S::mono(), false },
        { S::createLCR(), S::createLCR(), false },
        { S::quadraphonic(), S::quadraphonic(), false },
        { S::create5point1(), S::create5point1(), false },
    };
    auto p = host->create (GetParam());
    ASSERT_NE (p, nullptr);
    for (const auto& c : cases)
        EXPECT_EQ (p->checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " in, " << c.out.getDescription() << " out";
}

TEST_P (Hosted, PublishesEveryParameterUnderItsIndex)
{
    const auto direct = renderDirect ({});
    ASSERT_EQ (direct.table.size(), (size_t) truePeakIndex + 1);
    auto p = host->create (GetParam());
    ASSERT_NE (p, nullptr);

    std::set<juce::AudioProcessorParameter*> seen;
    for (int i = 0; i < numParameters; ++i)
    {
        SCOPED_TRACE (i);
        auto* param = parameterFor (*p, GetParam(), i);
        if (GetParam() == Format::lv2 && isMeter (i))
        {
            EXPECT_EQ (param, nullptr) << "a meter offered as a control";
            continue;
        }
        ASSERT_NE (param, nullptr) << "published: " << publishedIdentifiers (*p);
        EXPECT_TRUE (seen.insert (param).second);
        EXPECT_EQ (param->getName (100), parameterNames[i]);
        EXPECT_EQ (param->getName (100).toStdString(), direct.table[(size_t) i].name);
        // The framework's LV2 host calls every parameter automatable.
        if (GetParam() == Format::vst3)
            EXPECT_EQ (param->isAutomatable(), isAutomatable (i));
        EXPECT_NEAR (param->getDefaultValue(), direct.table[(size_t) i].defaultValue, 1.0e-6f);
    }

    // Then the bypass switch and True Peak. In VST3 the bypass keeps the
    // number saved projects know it by, 19: automation of it must still
    // bypass. LV2 hosts switch it through the enable port, and the bundle
    // offers it, like the five meters, as an output only.
    auto* bypass = p->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (seen.count (bypass), 0u);
    EXPECT_FALSE (bypass->getValue() >= 0.5f);
    auto* truePeak = parameterFor (*p, GetParam(), truePeakIndex);
    ASSERT_NE (truePeak, nullptr) << "published: " << publishedIdentifiers (*p);
    EXPECT_EQ (truePeak->getName (100), "True Peak");
    EXPECT_EQ (truePeak->getValue(), 0.0f);
    EXPECT_NE (truePeak, bypass);
    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (parameterFor (*p, Format::vst3, bypassIndex), bypass);
        EXPECT_TRUE (truePeak->isAutomatable());
        // The table, the bypass, True Peak and the host's program switch.
        EXPECT_EQ (p->getParameters().size(), truePeakIndex + 2) << publishedIdentifiers (*p);
    }
    else
    {
        EXPECT_EQ (parameterFor (*p, Format::lv2, bypassIndex), nullptr);
        // The table less its five meters, True Peak, and the host's own
        // switch for the enable port.
        EXPECT_EQ (p->getParameters().size(), numParameters - 5 + 1 + 1) << publishedIdentifiers (*p);
    }
}

// A host's automation of True Peak switches the mode between blocks as the
// window's switch does: the same audio as the processor given the same
// writes, and not the audio of the mode left off.
TEST_P (Hosted, AutomatingTruePeakSwitchesTheMode)
{
    RenderJob job;
    job.numSamples = 24 * job.blockSize;
    job.writes = { { 15, 0.05f } };
    job.automation = { { 5, truePeakIndex, 1.0f }, { 17, truePeakIndex, 0.0f } };
    auto p = host->create (GetParam());
    ASSERT_NE (p, nullptr);
    const auto hosted = renderHosted (*p, GetParam(), job);
    EXPECT_EQ (firstDifference (hosted.audio, renderDirect (job).audio), -1);
    RenderJob never = job;
    never.automation.clear();
    EXPECT_NE (firstDifference (hosted.audio, renderDirect (never).audio), -1);
}

TEST_P (Hosted, EachParameterWriteLandsOnItsOwnIndex)
{
    auto p = host->create (GetParam());
    ASSERT_NE (p, nullptr);
    RenderJob job;
    job.numSamples = 1024;
    // The gain is written on its own below: written together with the
    // ceiling, which sets it too, the host's order of delivery decides.
    for (const auto& w : distinctWrites())
        if (! isMeter (w.index) && w.index != 1)
            job.writes.push_back (w);
    renderHosted (*p, GetParam(), job);

    juce::MemoryBlock state;
    p->getStateInformation (state);
    const auto xml = processorState (GetParam(), state);
    ASSERT_NE (xml, nullptr) << state.toString();
    const auto* current = xml->getChildByName ("CURRENTVALUES");
    ASSERT_NE (current, nullptr) << xml->toString();
    const auto written = [&] (int index)
    {
        for (const auto& w : job.writes)
            if (w.index == index)
                return w.value;
        return -1.0f;
    };
    for (int index : storedParameters)
    {
        // The threshold and the ceiling set the gain (auto-gain on).
        const float expected = index == 1 ? (float) (((double) written (0) - (double) written (15) + 0.5) / 1.5)
                                          : written (index);
        EXPECT_EQ ((float) current->getDoubleAttribute (parameterNames[index], -1.0), expected) << parameterNames[index];
    }

    RenderJob gainOnly;
    gainOnly.numSamples = 1024;
    gainOnly.writes = { { 1, 0.24125f } };
    renderHosted (*p, GetParam(), gainOnly);
    p->getStateInformation (state);
    const auto afterGain = processorState (GetParam(), state);
    ASSERT_NE (afterGain, nullptr);
    EXPECT_EQ ((float) afterGain->getChildByName ("CURRENTVALUES")->getDoubleAttribute ("Gain", -1.0), 0.24125f);
}

TEST_P (Hosted, AudioMatchesTheProcessorDrivenDirectly)
{
    auto heavy = distinctWrites();
    // Meters are outputs: a host writing them changes nothing that is heard.
    // The gain is left to the threshold and the ceiling, which set it.
    heavy.erase (std::remove_if (heavy.begin(), heavy.end(), [] (auto& w) { return isMeter (w.index) || w.index == 1; }),
                 heavy.end());
    // Unlinked stereo, dither to 16 bits, a longer look-ahead.
    for (auto& w : heavy)
    {
        if (w.index == 17) w.value = 0.0f;
        if (w.index == 8) w.value = 0.6f;
        if (w.index == 18) w.value = 0.7f;
    }

    struct Case { const char* what; double rate; int channels, block; std::vector<hosting::ParameterWrite> writes; };
    const std::vector<Case> cases = {
        { "defaults, stereo", 44100.0, 2, 512, {} },
        { "every setting changed, 48 kHz, small blocks", 48000.0, 2, 96, heavy },
        { "mono", 44100.0, 1, 480, { { 0, 0.3f }, { 1, 0.5f } } },
    };
    for (const auto& c : cases)
    {
        if (c.channels == 1 && GetParam() == Format::lv2)
            continue;
        SCOPED_TRACE (c.what);
        RenderJob job;
        job.sampleRate = c.rate;
        job.channels = c.channels;
        job.blockSize = c.block;
        job.writes = c.writes;

        auto p = host->create (GetParam(), c.rate, c.block);
        ASSERT_NE (p, nullptr);
        const auto hosted = renderHosted (*p, GetParam(), job);
        const auto direct = renderDirect (job);
        ASSERT_EQ (direct.audio.size(), (size_t) c.channels);
        EXPECT_EQ (firstDifference (hosted.audio, direct.audio), -1);

        // VST3 carries the processor's value texts; LV2 has no such field.
        // A Gain derived from the other controls reaches the host on the
        // notifier's next tick, as it does in a host between its idle calls.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        if (GetParam() == Format::vst3)
            for (int i = 0; i < numParameters; ++i)
                EXPECT_EQ (parameterFor (*p, Format::vst3, i)->getCurrentValueAsText().toStdString(),
                           direct.table[(size_t) i].text) << parameterNames[i];
    }
}

TEST_P (Hosted, ReportsTheLatencyOfEachSampleRate)
{
    auto p = host->create (GetParam());
    ASSERT_NE (p, nullptr);
    struct Case { double rate; int latency; };
    for (const auto c : { Case { 44100.0, 220 }, Case { 48000.0, 240 }, Case { 44100.0, 220 } })
    {
        RenderJob job;
        job.sampleRate = c.rate;
        job.numSamples = 1024;
        renderHosted (*p, GetParam(), job);
        // VST3 hosts learn of a change from the plug-in's notice, which comes
        // through the message loop; LV2 reads its latency port after each block.
        for (int waited = 0; p->getLatencySamples() != c.latency && waited < 5000; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_EQ (p->getLatencySamples(), c.latency) << c.rate;
    }
}

TEST_P (Hosted, BypassKeepsTheLatencyAndSwitchesWithoutAJump)
{
    RenderJob job;
    job.numSamples = 52 * job.blockSize;
    // Both switches fall near peaks of the swell, where the processed and the
    // dry signal lie far apart.
    const int onBlock = 7, offBlock = 41;
    const int fade = 441; // 10 ms at 44.1 kHz

    auto p = host->create (GetParam());
    ASSERT_NE (p, nullptr);
    const auto hosted = renderHosted (*p, GetParam(), job, {}, [&] (juce::AudioPluginInstance& instance, int block)
    {
        if (block == onBlock || block == offBlock)
            instance.getBypassParameter()->setValue (block == onBlock ? 1.0f : 0.0f);
    });
    const auto processed = renderDirect (job).audio;
    ASSERT_EQ (processed.size(), 2u);
    ASSERT_EQ (hosted.latency, 220);

    const auto input = hosting::makeStimulus (job);
    const size_t n = (size_t) job.numSamples, latency = (size_t) hosted.latency;
    const size_t bypassFrom = (size_t) (onBlock * job.blockSize + fade), bypassTo = (size_t) (offBlock * job.blockSize);
    for (size_t c = 0; c < 2; ++c)
    {
        std::vector<float> dry (n, 0.0f);
        std::copy_n (input[c].begin(), n - latency, dry.begin() + (long) latency);

        // Fully bypassed: the input, exactly, as late as the host was told.
        for (size_t i = bypassFrom; i < bypassTo; ++i)
            ASSERT_EQ (hosted.audio[c][i], dry[i]) << "channel " << c << " sample " << i;
        // Back on: exactly what the processor makes, so it kept running.
        for (size_t i = bypassTo + (size_t) fade; i < n; ++i)
            ASSERT_EQ (hosted.audio[c][i], processed[c][i]) << "channel " << c << " sample " << i;

        if (c == 0)
            for (int block : { onBlock, offBlock })
                ASSERT_GT (std::abs (dry[(size_t) (block * job.blockSize)] - processed[c][(size_t) (block * job.blockSize)]), 0.2f);

        // A hard switch would step by the whole difference between the two
        // signals; the fade moves no faster than they do.
        float steepestSource = 0.0f, steepestOutput = 0.0f;
        for (size_t i = 1; i < n; ++i)
        {
            steepestSource = std::max ({ steepestSource, std::abs (dry[i] - dry[i - 1]), std::abs (processed[c][i] - processed[c][i - 1]) });
            steepestOutput = std::max (steepestOutput, std::abs (hosted.audio[c][i] - hosted.audio[c][i - 1]));
        }
        EXPECT_LE (steepestOutput, steepestSource + 0.01f) << "channel " << c;
    }
}

TEST_P (Hosted, StateRestoresIntoAFreshInstance)
{
    RenderJob settings;
    settings.numSamples = 1024;
    for (const auto& w : distinctWrites())
        if (! isMeter (w.index) && w.index != 1)   // the ceiling sets the gain
            settings.writes.push_back (w);

    juce::MemoryBlock saved;
    {
        auto first = host->create (GetParam());
        ASSERT_NE (first, nullptr);
        renderHosted (*first, GetParam(), settings);
        first->getStateInformation (saved);
    }

    // Reopened: a new instance given only the saved state sounds like the
    // processor given the settings directly.
    RenderJob reopened;
    auto second = host->create (GetParam());
    ASSERT_NE (second, nullptr);
    const auto hosted = renderHosted (*second, GetParam(), reopened, [&] (juce::AudioPluginInstance& instance, int)
    {
        instance.setStateInformation (saved.getData(), (int) saved.getSize());
    });

    RenderJob expected = reopened;
    expected.writes = settings.writes;
    EXPECT_EQ (firstDifference (hosted.audio, renderDirect (expected).audio), -1);
}

// Runs silent blocks through a prepared instance until `done` holds, giving
// the plug-in's own message thread time to tell the host what changed.
static bool runUntil (juce::AudioPluginInstance& p, const std::function<bool()>& done, int timeoutMs = 3000)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int waited = 0; waited < timeoutMs; waited += 10)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        if (done())
            return true;
    }
    return false;
}

// The host's bypass travels with the project both ways, and a project saved
// playing plays even when opened into an instance that was bypassed.
TEST_P (Hosted, BypassTravelsWithTheState)
{
    for (const bool savedBypassed : { true, false })
    {
        SCOPED_TRACE (savedBypassed ? "saved bypassed" : "saved playing");
        juce::MemoryBlock saved;
        {
            auto first = host->create (GetParam());
            ASSERT_NE (first, nullptr);
            first->prepareToPlay (44100.0, 256);
            first->getBypassParameter()->setValue (savedBypassed ? 1.0f : 0.0f);
            runUntil (*first, [] { return false; }, 100);
            first->releaseResources();
            first->getStateInformation (saved);
        }
        auto second = host->create (GetParam());
        ASSERT_NE (second, nullptr);
        second->prepareToPlay (44100.0, 256);
        auto* bypass = second->getBypassParameter();
        bypass->setValue (savedBypassed ? 0.0f : 1.0f);
        runUntil (*second, [] { return false; }, 100);
        second->setStateInformation (saved.getData(), (int) saved.getSize());
        const float expected = savedBypassed ? 1.0f : 0.0f;
        EXPECT_TRUE (runUntil (*second, [&] { return bypass->getValue() == expected; })) << bypass->getValue();
        if (auto* ours = parameterFor (*second, GetParam(), bypassIndex))
            EXPECT_EQ (ours->getValue(), expected);
        second->releaseResources();
    }
}

// Host automation of the threshold and the ceiling, with no window open:
// the gain follows as the window would set it, the host hears of it, and
// the audio is the processor's given the same writes.
TEST_P (Hosted, AutomationOfThresholdAndCeilingMovesTheGainForTheHost)
{
    RenderJob job;
    job.numSamples = 8192;
    job.writes = { { 0, 0.5f }, { 15, 0.3f } };
    auto p = host->create (GetParam());
    ASSERT_NE (p, nullptr);
    const auto hosted = renderHosted (*p, GetParam(), job);
    EXPECT_EQ (firstDifference (hosted.audio, renderDirect (job).audio), -1);

    const float expectedGain = (float) (((double) 0.5f - (double) 0.3f + 0.5) / 1.5);
    p->prepareToPlay (44100.0, 256);
    auto* gain = parameterFor (*p, GetParam(), 1);
    ASSERT_NE (gain, nullptr);
    EXPECT_TRUE (runUntil (*p, [&] { return std::abs (gain->getValue() - expectedGain) < 1.0e-6f; }))
        << "the host's Gain reads " << gain->getValue() << ", the processor's is " << expectedGain;
    p->releaseResources();
}

// Automation of the threshold, the ceiling, the auto-gain switch and the
// gain itself, Gain and Threshold in one block in both orders among it:
// VST3 (which delivers a block's values in its own order) and LV2 (in time
// order) sound the same, and as the processor driven directly does.
TEST_P (Hosted, AutomationSoundsTheSameInBothFormats)
{
    RenderJob job;
    job.numSamples = 32 * job.blockSize;
    job.automation = { { 4, 0, 0.3f },
                       { 8, 1, 0.6f }, { 8, 0, 0.5f },        // Gain, then Threshold
                       { 12, 0, 0.2f }, { 12, 1, 0.4f } };    // Threshold, then Gain
    for (int block = 14; block <= 20; ++block)
        job.automation.push_back ({ block, 0, 0.2f + 0.05f * (float) (block - 14) });
    job.automation.insert (job.automation.end(), { { 22, 15, 0.2f }, { 24, 7, 0.0f }, { 26, 15, 0.1f }, { 28, 1, 0.5f } });

    auto p = host->create (GetParam());
    ASSERT_NE (p, nullptr);
    const auto hosted = renderHosted (*p, GetParam(), job);
    const auto direct = renderDirect (job);
    EXPECT_EQ (firstDifference (hosted.audio, direct.audio), -1);
}

// The host's controls show what the plug-in holds once a saved state is
// restored, rather than their defaults (or zero).
TEST_P (Hosted, ControlsShowTheValuesOfARestoredState)
{
    RenderJob settings;
    settings.numSamples = 1024;
    settings.writes = { { 0, 0.5f }, { 13, 0.8f }, { 15, 0.25f }, { 18, 0.6f } };
    juce::MemoryBlock saved;
    {
        auto first = host->create (GetParam());
        ASSERT_NE (first, nullptr);
        renderHosted (*first, GetParam(), settings);
        first->getStateInformation (saved);
    }

    auto second = host->create (GetParam());
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    second->prepareToPlay (44100.0, 256);
    const float expectedGain = (float) (((double) 0.5f - (double) 0.25f + 0.5) / 1.5);
    const auto shown = [&] (int index) { return parameterFor (*second, GetParam(), index)->getValue(); };
    EXPECT_TRUE (runUntil (*second, [&] { return shown (0) == 0.5f && shown (13) == 0.8f && shown (15) == 0.25f
                                                 && shown (18) == 0.6f && std::abs (shown (1) - expectedGain) < 1.0e-6f; }))
        << "Threshold " << shown (0) << ", Gain " << shown (1) << ", Attack " << shown (13)
        << ", Ceiling " << shown (15) << ", LookAhead " << shown (18);
    second->releaseResources();
}

// The host's display scale, VST3's content scale factor, passed to the
// plug-in the way the framework's VST3 host passes it: the plug-in's window
// grows by it, and the host's window with it. (The LV2 wrapper applies
// ui:scaleFactor to the window in the same way, but the framework's LV2
// host dies on an X error when it opens a plug-in's window in this
// program, with or without a scale.)
TEST (Vst3Window, FollowsTheHostsContentScaleFactor)
{
    auto instance = host->create (Format::vst3);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (44100.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // Within a pixel: the host rounds the scaled size its own way.
    const auto sizeBecomes = [&] (int w, int h)
    {
        return runUntil (*instance, [&] { return std::abs (editor->getWidth() - w) <= 1 && std::abs (editor->getHeight() - h) <= 1; });
    };
    EXPECT_TRUE (sizeBecomes (690, 250)) << editor->getWidth() << " x " << editor->getHeight();

    for (const auto& [scale, w, h] : { std::tuple { 1.5f, 1035, 375 }, std::tuple { 1.25f, 863, 313 }, std::tuple { 1.0f, 690, 250 } })
    {
        editor->setScaleFactor (scale);
        EXPECT_TRUE (sizeBecomes (w, h)) << "scale " << scale << ": " << editor->getWidth() << " x " << editor->getHeight();
    }
    editor.reset();
    instance->releaseResources();
}

// A VST3 project saved by the build before the true-peak switch existed: a
// few parameters set and the host's Bypass on. The fixture holds the host's
// state bytes and, beside them, the values and the bypass number that build
// reported (how it was made: tests/hosting/fixtures/README).
namespace
{
const juce::File fixtureDirectory { VELTRANE_FIXTURE_DIR };
const char* const beforeStateFile = "vst3-state-before-true-peak.bin";
const char* const beforeNoteFile = "vst3-state-before-true-peak.txt";

// Writes the fixture from an older bundle given in VELTRANE_WRITE_FIXTURE_FROM
// (a .vst3 path); run by hand with --gtest_also_run_disabled_tests.
TEST (Vst3Fixture, DISABLED_WriteFromAnOlderBundle)
{
    const char* bundle = std::getenv ("VELTRANE_WRITE_FIXTURE_FROM");
    ASSERT_NE (bundle, nullptr);
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    ASSERT_EQ (found.size(), 1);
    juce::String error;
    auto p = format.createInstanceFromDescription (*found[0], 44100.0, 512, error);
    ASSERT_NE (p, nullptr) << error;

    const std::pair<int, float> writes[] = { { 0, 0.3f }, { 13, 0.25f }, { 14, 0.7f }, { 15, 0.6f }, { 17, 1.0f }, { 18, 0.4f } };
    for (auto [index, value] : writes)
        parameterFor (*p, Format::vst3, index)->setValue (value);
    auto* bypass = p->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    bypass->setValue (1.0f);

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    ASSERT_TRUE (fixtureDirectory.getChildFile (beforeStateFile).replaceWithData (saved.getData(), saved.getSize()));

    juce::String note;
    const auto* hostedBypass = dynamic_cast<juce::HostedAudioProcessorParameter*> (bypass);
    ASSERT_NE (hostedBypass, nullptr);
    note << "bypass " << hostedBypass->getParameterID() << " " << bypass->getParameterIndex() << "\n";
    for (int i = 0; i < numParameters; ++i)
        note << "parameter " << i << " " << juce::String (parameterFor (*p, Format::vst3, i)->getValue(), 9) << "\n";
    ASSERT_TRUE (fixtureDirectory.getChildFile (beforeNoteFile).replaceWithText (note));
}

// The older project reopened in this build: every value, the bypass and the
// number its automation is stored under land where they did, and the
// true-peak switch, unknown to that build, comes up off.
TEST (Vst3Fixture, StateSavedBeforeTheTruePeakSwitchLandsWhereItDid)
{
    ASSERT_TRUE (! host->description (Format::vst3).fileOrIdentifier.isEmpty());
    juce::MemoryBlock saved;
    ASSERT_TRUE (fixtureDirectory.getChildFile (beforeStateFile).loadFileAsData (saved));
    juce::StringArray note;
    note.addLines (fixtureDirectory.getChildFile (beforeNoteFile).loadFileAsString());

    auto p = host->create (Format::vst3);
    ASSERT_NE (p, nullptr);
    p->setStateInformation (saved.getData(), (int) saved.getSize());

    int checkedParameters = 0;
    bool checkedBypass = false;
    for (const auto& line : note)
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", "");
        if (fields[0] == "bypass")
        {
            auto* bypass = p->getBypassParameter();
            ASSERT_NE (bypass, nullptr);
            EXPECT_EQ (parameterFor (*p, Format::vst3, fields[1].getIntValue()), bypass);
            EXPECT_EQ (bypass->getParameterIndex(), fields[2].getIntValue());
            // Saved bypassed, in the framework's own record of the bypass.
            EXPECT_GE (bypass->getValue(), 0.5f);
            EXPECT_GE (parameterFor (*p, Format::vst3, bypassIndex)->getValue(), 0.5f);
            checkedBypass = true;
        }
        else if (fields[0] == "parameter"
                 && std::count (std::begin (storedParameters), std::end (storedParameters), fields[1].getIntValue()) == 1)
        {
            auto* param = parameterFor (*p, Format::vst3, fields[1].getIntValue());
            ASSERT_NE (param, nullptr) << line;
            EXPECT_NEAR (param->getValue(), fields[2].getFloatValue(), 1.0e-6f) << line;
            ++checkedParameters;
        }
    }
    EXPECT_TRUE (checkedBypass);
    EXPECT_EQ (checkedParameters, (int) std::size (storedParameters));

    juce::MemoryBlock resaved;
    p->getStateInformation (resaved);
    const auto state = processorState (Format::vst3, resaved);
    ASSERT_NE (state, nullptr);
    const auto* current = state->getChildByName ("CURRENTVALUES");
    ASSERT_NE (current, nullptr);
    EXPECT_EQ (current->getDoubleAttribute ("TruePeak", -1.0), 0.0);
}

// A project of each format saved by the build before True Peak became a host
// parameter (1.2.5): a few values set through the host, once playing and once
// with the host's bypass on. Written by the DISABLED_ writer from that
// build's bundles (fixtures/README); this build must load every value where
// it was, the bypass as it was saved and True Peak off.
juce::File hostStateFixture (Format f, bool bypassed, const char* extension)
{
    return fixtureDirectory.getChildFile (juce::String (f == Format::vst3 ? "vst3" : "lv2") + "-state-1.2.5"
                                          + (bypassed ? "-bypassed" : "") + extension);
}

const std::pair<int, float> fixtureWrites[] = { { 0, 0.35f }, { 7, 0.0f }, { 1, 0.45f }, { 13, 0.65f }, { 14, 0.5f },
                                                { 15, 0.15f }, { 17, 0.0f }, { 18, 0.8f }, { 8, 3.0f / 9.9f } };

void writeStateFixtureFromAnOlderBuild (Format f, bool bypassed)
{
    const char* folder = std::getenv ("VELTRANE_WRITE_FIXTURE_FROM");
    ASSERT_NE (folder, nullptr);
    juce::OwnedArray<juce::PluginDescription> found;
    std::unique_ptr<juce::AudioPluginFormat> format;
    if (f == Format::vst3)
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        format->findAllTypesForFile (found, juce::File (folder).getChildFile ("Veltrane.vst3").getFullPathName());
    }
    else
    {
        auto lv2 = std::make_unique<juce::LV2PluginFormat>();
        lv2->searchPathsForPlugins (juce::FileSearchPath (folder), false, false);
        lv2->findAllTypesForFile (found, "urn:ulvo:veltrane");
        format = std::move (lv2);
    }
    ASSERT_EQ (found.size(), 1);
    juce::String error;
    auto p = format->createInstanceFromDescription (*found[0], 44100.0, 512, error);
    ASSERT_NE (p, nullptr) << error;
    for (auto [index, value] : fixtureWrites)
        parameterFor (*p, f, index)->setValue (value);
    // LV2 hands the writes over in the blocks that follow.
    p->prepareToPlay (44100.0, 256);
    if (bypassed)
    {
        // That build had no bypass of its own: the host's is the VST3
        // wrapper's, or LV2's enable port (which preparing sets back to on).
        auto* bypass = p->getBypassParameter();
        ASSERT_NE (bypass, nullptr);
        bypass->setValue (1.0f);
    }
    runUntil (*p, [] { return false; }, 500);
    p->releaseResources();
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    ASSERT_TRUE (hostStateFixture (f, bypassed, ".bin").replaceWithData (saved.getData(), saved.getSize()));
    juce::String note;
    for (int i = 0; i < numParameters; ++i)
        if (auto* param = parameterFor (*p, f, i))
            note << "parameter " << i << " " << juce::String (param->getValue(), 9) << "\n";
    if (bypassed)
        note << "bypass " << juce::String (p->getBypassParameter()->getValue(), 9) << "\n";
    ASSERT_TRUE (hostStateFixture (f, bypassed, ".txt").replaceWithText (note));
}
} // namespace

// Run with the older build's bundles in VELTRANE_WRITE_FIXTURE_FROM (the
// folder holding its Veltrane.vst3 and Veltrane.lv2).
TEST_P (Hosted, DISABLED_WriteStateFixtureFromAnOlderBuild)
{
    writeStateFixtureFromAnOlderBuild (GetParam(), false);
}

TEST_P (Hosted, DISABLED_WriteBypassedStateFixtureFromAnOlderBuild)
{
    writeStateFixtureFromAnOlderBuild (GetParam(), true);
}

TEST_P (Hosted, StateOfTheBuildBeforeTheTruePeakParameterLandsWhereItWas)
{
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "saved bypassed" : "saved playing");
        juce::MemoryBlock saved;
        ASSERT_TRUE (hostStateFixture (GetParam(), bypassed, ".bin").loadFileAsData (saved));
        juce::StringArray note;
        note.addLines (hostStateFixture (GetParam(), bypassed, ".txt").loadFileAsString());

        auto p = host->create (GetParam());
        ASSERT_NE (p, nullptr);
        p->setStateInformation (saved.getData(), (int) saved.getSize());
        std::vector<std::pair<juce::AudioProcessorParameter*, float>> expected;
        for (const auto& line : note)
        {
            const auto fields = juce::StringArray::fromTokens (line, " ", "");
            const int index = fields[1].getIntValue();
            if (fields[0] != "parameter" || std::count (std::begin (storedParameters), std::end (storedParameters), index) != 1)
                continue;
            auto* param = parameterFor (*p, GetParam(), index);
            ASSERT_NE (param, nullptr) << line;
            expected.emplace_back (param, fields[2].getFloatValue());
        }
        EXPECT_GE (expected.size(), 10u);
        auto* bypass = p->getBypassParameter();
        ASSERT_NE (bypass, nullptr);
        const float bypassSaved = bypassed ? 1.0f : 0.0f;
        // LV2 hosts hear of the restored values from the blocks that follow.
        p->prepareToPlay (44100.0, 256);
        runUntil (*p, [&] { return bypass->getValue() == bypassSaved
                                   && std::all_of (expected.begin(), expected.end(), [] (const auto& e)
                                                   { return std::abs (e.first->getValue() - e.second) < 1.0e-6f; }); });
        p->releaseResources();
        for (const auto& [param, value] : expected)
            EXPECT_NEAR (param->getValue(), value, 1.0e-6f) << param->getName (100);
        if (auto* truePeak = parameterFor (*p, GetParam(), truePeakIndex))
            EXPECT_EQ (truePeak->getValue(), 0.0f);
        EXPECT_EQ (bypass->getValue(), bypassSaved);
        // Our own parameter, which automation and the window read, agrees
        // with the host's bypass control.
        if (auto* ours = parameterFor (*p, GetParam(), bypassIndex))
            EXPECT_EQ (ours->getValue(), bypassSaved);
    }
}


// The factory programs, by name, as hosts list them; choosing one moves the
// host's controls.
TEST (Vst3Programs, TheHostListsTheFactoryProgramsByName)
{
    auto p = host->create (Format::vst3);
    ASSERT_NE (p, nullptr);
    ASSERT_GE (p->getNumPrograms(), 6);
    EXPECT_EQ (p->getProgramName (0), "Default");
    juce::StringArray names;
    for (int i = 0; i < p->getNumPrograms(); ++i)
        names.add (p->getProgramName (i));
    EXPECT_TRUE (names.contains ("Streaming -14 LUFS / -1 dBTP")) << names.joinIntoString (", ");
    const int streaming = names.indexOf ("Streaming -14 LUFS / -1 dBTP");
    p->setCurrentProgram (streaming);
    EXPECT_TRUE (runUntil (*p, [&] { return parameterFor (*p, Format::vst3, truePeakIndex)->getValue() == 1.0f
                                           && std::abs (parameterFor (*p, Format::vst3, 15)->getValue() - 0.05f) < 1.0e-6f; }))
        << "Ceiling " << parameterFor (*p, Format::vst3, 15)->getValue();
}

INSTANTIATE_TEST_SUITE_P (Formats, Hosted, ::testing::Values (Format::vst3, Format::lv2), formatName);

int main (int argc, char** argv)
{
    // Run as Ardour's stand-in by ProcessesTheCallsOfAMonoTrack.
    if (argc == 2 && std::strcmp (argv[1], "--replay-ardour-mono-insert") == 0)
    {
        juce::ScopedJuceInitialiser_GUI framework;
        std::printf ("output peak dB %f\n", (double) replayMonoInsert (Steinberg::Vst::SpeakerArr::kMono, 2));
        return 0;
    }

    ::testing::InitGoogleTest (&argc, argv);

    // A copy installed in the user's own plug-in folders must not stand in
    // for the bundles under test: give the hosts an empty home.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("veltrane-host-home", "", false);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        Host loaded;
        host = &loaded;
        result = RUN_ALL_TESTS();
        host = nullptr;
    }
    home.deleteRecursively();
    return result;
}
