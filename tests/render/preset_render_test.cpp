// veltrane-render --preset: a preset saved as the window saves it renders
// as the window's settings do; the options override it.

#include "RenderJob.h"
#include "RenderTestSupport.h"

#include "presets/UserPresets.h"
#include "processor/FactoryPresets.h"
#include "processor/LimiterFilter.h"

#include <cstdlib>
#include <cstring>

using namespace renderTest;

// Deprecation warnings stay silenced from here to the matching end macro at the foot of the file,
// over both tests.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
// The settings a user made in the window: every knob, the switches and
// True Peak away from their defaults, auto-gain off with a gain of its own.
StoredSettings windowSettings()
{
    LimiterFilter window;
    // Each pair is a parameter index and the normalised 0..1 value written to it, applied in array
    // order before True Peak is switched on.
    const std::pair<int, float> writes[] = { { 0, 0.3f }, { 15, 0.06f }, { 13, 0.7f }, { 14, 0.5f }, { 18, 0.8f },
                                             { 17, 0.0f }, { 7, 0.0f }, { 1, 0.41f } };
    for (auto [index, value] : writes)
        window.setParameter (index, value);
    window.setTruePeak (true);
    return window.getSettings();
}

// Points XDG_CONFIG_HOME at a given folder for as long as the object lives, so userPresets saves
// and finds presets there. The destructor unsets the variable; it does not put back any earlier
// value.
struct ConfigHome
{
    explicit ConfigHome (const juce::File& folder) { setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1); }
    ~ConfigHome() { unsetenv ("XDG_CONFIG_HOME"); }
};
} // namespace

TEST (RenderPreset, APresetSavedInTheWindowRendersAsItsSettingsDo)
{
    TempFolder tmp;
    // It must exist before the save so the preset lands in the temporary folder, which the CLI
    // runs below then search too.
    const ConfigHome home (tmp.folder);
    const auto settings = windowSettings();
    juce::String error;
    ASSERT_TRUE (userPresets::save ("Window Setting", LimiterFilter().settingsDocument (settings), error)) << error;

    const auto input = sine (2, 30000, 44100.0, 997.0, 1.6f);
    writeAudio (tmp["in.wav"], input, 44100.0, 32);
    // The preset is reached once by its name and once by the full path of its saved file; both
    // outputs must match the same reference.
    const auto byName = runCli ({ tmp.path ("in.wav"), "-o", tmp.path ("by-name.wav"), "--preset", "Window Setting", "--quiet" });
    ASSERT_EQ (byName.exitCode, 0) << byName.err;
    const auto byFile = runCli ({ tmp.path ("in.wav"), "-o", tmp.path ("by-file.wav"), "--quiet",
                                  "--preset", userPresets::fileFor ("Window Setting").getFullPathName().toStdString() });
    ASSERT_EQ (byFile.exitCode, 0) << byFile.err;

    // The processor given the preset holds exactly the window's settings...
    LimiterFilter rendered;
    LimiterSettings options;
    options.preset = settings;
    // Only the preset is set in these options, so the processor should end up holding exactly the
    // saved settings.
    applySettings (options, rendered);
    EXPECT_EQ (rendered.getSettings(), settings);

    // ...and the files are what those settings make of the input.
    auto reference = makeMemoryInput (input, 44100.0, "reference");
    RenderRequest request;
    request.output = tmp["reference.wav"];
    request.bits = 32;
    request.settings = options;
    // The reference is rendered in-process through renderFile with the same options, so any
    // difference between it and the CLI outputs lies in how the preset was loaded.
    ASSERT_TRUE (renderFile (*reference, request).ok);
    const auto expected = readAudio (tmp["reference.wav"]);
    for (const char* name : { "by-name.wav", "by-file.wav" })
    {
        const auto got = readAudio (tmp[name]);
        ASSERT_EQ (got.getNumSamples(), expected.getNumSamples()) << name;
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (got.getReadPointer (c), expected.getReadPointer (c), sizeof (float) * (size_t) got.getNumSamples()), 0) << name;
    }
}

TEST (RenderPreset, OptionsOverrideThePresetAndBadNamesAreRefused)
{
    TempFolder tmp;
    const ConfigHome home (tmp.folder);
    const auto fresh = LimiterFilter().getFreshSettings();
    const auto streaming = factoryPresets::settingsOf (factoryPresets::find ("Streaming -14 LUFS / -1 dBTP"), fresh);

    LimiterFilter p;
    LimiterSettings options;
    options.preset = streaming;
    // The ceiling option is set after the preset and must win over it, while the threshold and
    // True Peak come from the preset.
    options.ceilingDb = -3.0;
    applySettings (options, p);
    EXPECT_FLOAT_EQ (p.getParameter (LimiterFilter::ceilingIndex), 0.15f);
    EXPECT_EQ (p.getParameter (LimiterFilter::thresholdIndex), streaming.values[LimiterFilter::thresholdIndex]);
    EXPECT_TRUE (p.isTruePeak());
    // The gain is expected to follow from parameters 0 and 15 rather than from the preset: for
    // example, 0.4 and 0.1 give (0.4 - 0.1 + 0.5) / 1.5 ≈ 0.533.
    EXPECT_FLOAT_EQ (p.getParameter (LimiterFilter::gainIndex),
                     (float) (((double) p.getParameter (0) - (double) p.getParameter (15) + 0.5) / 1.5));

    // The preset name is given in lower case and still resolves to the factory preset, while
    // --true-peak off overrides that preset's True Peak.
    const auto parsed = parseCommandLine ({ "--demo", "--preset", "streaming -14 lufs / -1 dbtp", "--true-peak", "off" });
    ASSERT_TRUE (parsed.run) << parsed.message;
    ASSERT_TRUE (parsed.options.settings.preset.has_value());
    EXPECT_EQ (*parsed.options.settings.preset, streaming);
    EXPECT_EQ (parsed.options.settings.truePeak, false);

    tmp["broken.xml"].replaceWithText ("<MYPLUGINSETTINGS><CURRENT");
    // An unknown name, a file whose XML is cut off, and a path with no file behind it must all be
    // refused in the same way.
    for (const auto& bad : { std::string ("No Such Preset"), tmp.path ("broken.xml"), tmp.path ("missing.xml") })
    {
        const auto refused = parseCommandLine ({ "--demo", "--preset", bad });
        EXPECT_FALSE (refused.run) << bad;
        EXPECT_EQ (refused.exitCode, exitUsageError) << bad;
        // The refusal has to be a single line that starts with the option's name.
        EXPECT_EQ (refused.message.find ('\n'), std::string::npos) << refused.message;
        EXPECT_EQ (refused.message.rfind ("--preset: ", 0), 0u) << refused.message;
    }
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
