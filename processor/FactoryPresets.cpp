#include "processor/FactoryPresets.h"
#include "processor/AutoGain.h"
#include "processor/ParameterTable.h"

namespace factoryPresets
{
namespace
{
// In the units the window shows: threshold and ceiling in dB, look-ahead in
// ms; attack and release as knob positions (their times depend on the
// pre-stage's formula, which the knobs show). Every preset keeps auto-gain
// on, so its peaks land at its ceiling. A ceiling meant for delivery is a
// true-peak ceiling: those presets hold the reconstructed waveform under it.
struct Preset
{
    const char* name;
    float thresholdDb, ceilingDb, lookaheadMs, attack, release;
    bool stereoLink, truePeak;
};

const Preset presets[] = {
    { "Default", -0.1f, -0.1f, 1.0f, 0.5f, 0.6f, true, false },
    // Catches the odd peak only: 3 dB of reduction at most on typical
    // program, the longest look-ahead for the gentlest gain moves.
    { "Transparent Master", -3.0f, -1.0f, 4.0f, 0.5f, 0.6f, true, true },
    // Music streaming services normalise to -14 LUFS and ask for -1 dBTP.
    { "Streaming -14 LUFS / -1 dBTP", -6.0f, -1.0f, 3.0f, 0.5f, 0.6f, true, true },
    // Spoken word: a quicker pre-stage evens out the voice.
    { "Podcast -16 LUFS / -1 dBTP", -8.0f, -1.0f, 2.0f, 0.45f, 0.55f, true, true },
    // EBU R128 programme: -23 LUFS leaves plenty of room, the limiter is a
    // safety under the -1 dBTP maximum.
    { "EBU R128 Broadcast -1 dBTP", -2.0f, -1.0f, 5.0f, 0.5f, 0.7f, true, true },
    // Dense, competitive level: 10 dB of threshold, a ceiling just under
    // full scale, held in true peaks so the loudness survives conversion.
    { "Loud Master", -10.0f, -0.3f, 3.0f, 0.4f, 0.5f, true, true },
    // Shortest look-ahead and a fast pre-stage keep the transients' snap;
    // unlinked, a hit on one side does not duck the other.
    { "Drum Bus", -6.0f, -0.1f, 1.0f, 0.3f, 0.45f, false, false },
};
constexpr int numPresets = (int) (sizeof (presets) / sizeof (presets[0]));
} // namespace

int count() noexcept { return numPresets; }

const char* nameOf (int index) noexcept
{
    return index >= 0 && index < numPresets ? presets[index].name : "";
}

StoredSettings settingsOf (int index, const StoredSettings& fresh)
{
    if (index <= 0 || index >= numPresets)
        return fresh;
    using namespace parameterTable;
    const auto& p = presets[index];
    StoredSettings s = fresh;
    auto& v = s.values;
    v[thresholdIndex] = -p.thresholdDb / 20.0f;
    v[ceilingIndex] = -p.ceilingDb / 20.0f;
    v[lookaheadIndex] = p.lookaheadMs / 5.0f;
    v[attackIndex] = p.attack;
    v[releaseIndex] = p.release;
    v[stereoLinkIndex] = p.stereoLink ? 1.0f : 0.0f;
    v[autoGainIndex] = 1.0f;
    v[gainIndex] = *autogain::gainAfter (autogain::Control::threshold, v[thresholdIndex], v[ceilingIndex], true);
    s.truePeak = p.truePeak;
    return s;
}

int find (const juce::String& name)
{
    for (int i = 0; i < numPresets; ++i)
        if (name.trim().equalsIgnoreCase (presets[i].name))
            return i;
    return -1;
}
} // namespace factoryPresets
