/*
 * Reads and writes each host parameter by its index, wherever its value lives: the settings'
 * atomics, the output gain, the published meter values, and the pre-stage's own copies. get turns
 * boolean flags into exactly 0 or 1. store writes the value and, for Threshold, Attack and
 * Release, also hands it to the pre-stage; nothing is worked out beyond that. The table's flags
 * count as on only at exactly 1, while Bypass and True Peak count as on from 0.5 up.
 */
#include "processor/ParameterValues.h"
#include "processor/ParameterTable.h"

#include "compressor/CompressorFilter.h"

using namespace parameterTable;

namespace
{
// A flag always reads back as exactly 0 or 1, whatever value was stored to set it.
float flagValue (const std::atomic<bool>& flag) noexcept
{
    return flag.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
}

float load (const std::atomic<float>& v) noexcept
{
    return v.load (std::memory_order_relaxed);
}

void storeValue (std::atomic<float>& v, float value) noexcept
{
    v.store (value, std::memory_order_relaxed);
}
} // namespace

float ParameterValues::get (int index) const noexcept
{
    switch (index)
    {
        case thresholdIndex:   return load (live.threshold);
        // Gain is read back through the output gain using the live gain controls. store has no
        // case for Gain, so a value written there goes nowhere.
        case gainIndex:        return chain.getOutputGain().current (live.gainControls());
        case saturationIndex:  return flagValue (live.saturation);
        case satStrengthIndex: return load (live.satStrength);
        case rmsIndex:         return chain.getMeters().getRmsValue();
        case peakIndex:        return chain.getMeters().getPeakValue();
        case grIndex:          return chain.getMeters().getGrValue();
        case autoGainIndex:    return flagValue (live.autoGain);
        case ditherIndex:      return load (live.dither);
        case rmsLeftIndex:     return chain.getMeters().getRmsLeft();
        case rmsRightIndex:    return chain.getMeters().getRmsRight();
        case modeIndex:        return load (live.mode);
        case wichtigIndex:     return load (live.wichtig);
        case attackIndex:      return load (live.attack);
        case releaseIndex:     return load (live.release);
        case ceilingIndex:     return load (live.ceiling);
        case advancedIndex:    return flagValue (live.advanced);
        case stereoLinkIndex:  return flagValue (live.stereoLink);
        case lookaheadIndex:   return load (live.lookahead);
        case bypassIndex:      return flagValue (live.bypassed);
        case truePeakIndex:    return flagValue (live.truePeak);
        // Any index outside the table reads as 0.
        default:               return 0.0f;
    }
}

// The pre-stage takes its three settings without its writer lock (this may
// be the audio thread) and works out what they mean at its next block.
void ParameterValues::store (int index, float value) noexcept
{
    switch (index)
    {
        case thresholdIndex:
            storeValue (live.threshold, value);
            // The pre-stage takes its threshold inverted and halved: value 0 gives 1.0, 0.4 gives
            // 0.8 and 1 gives 0.5, while the raw value is kept in the settings.
            chain.getCompressor().setParameterWithoutLock (compressor::CompressorFilter::thresholdIndex,
                                                 (float) (1.0 - 0.5 * (double) value));
            break;
        // Only exactly 1.0 turns these flags on, so a host value of 0.99 stores off.
        case saturationIndex: live.saturation.store (value == 1.0f, std::memory_order_relaxed); break;
        case satStrengthIndex: storeValue (live.satStrength, value); break;
        // A host write replaces the published meter value, and the meters carry on from that
        // value.
        case rmsIndex:        chain.getMeters().setRmsValue (value); break;
        case peakIndex:       chain.getMeters().setPeakValue (value); break;
        case grIndex:         chain.getMeters().setGrValue (value); break;
        case autoGainIndex:   live.autoGain.store (value == 1.0f, std::memory_order_relaxed); break;
        case ditherIndex:     storeValue (live.dither, value); break;
        case rmsLeftIndex:    chain.getMeters().setRmsLeft (value); break;
        case rmsRightIndex:   chain.getMeters().setRmsRight (value); break;
        case modeIndex:       storeValue (live.mode, value); break;
        case wichtigIndex:    storeValue (live.wichtig, value); break;
        case attackIndex:
            storeValue (live.attack, value);
            // Attack and Release reach the pre-stage unchanged, unlike Threshold.
            chain.getCompressor().setParameterWithoutLock (compressor::CompressorFilter::attackIndex, value);
            break;
        case releaseIndex:
            storeValue (live.release, value);
            chain.getCompressor().setParameterWithoutLock (compressor::CompressorFilter::releaseIndex, value);
            break;
        case ceilingIndex:    storeValue (live.ceiling, value); break;
        case advancedIndex:   live.advanced.store (value == 1.0f, std::memory_order_relaxed); break;
        case stereoLinkIndex: live.stereoLink.store (value == 1.0f, std::memory_order_relaxed); break;
        case lookaheadIndex:
            // The audio thread works the new length out and takes it up
            // before its next block, so no block ever runs on a
            // half-changed line.
            storeValue (live.lookahead, (double) value < 0.2 ? 0.2f : value);
            break;
        // From one half up counts as on, so 0.5 turns Bypass on and 0.49 turns it off.
        case bypassIndex:     live.bypassed.store (value >= 0.5f, std::memory_order_relaxed); break;
        // The audio thread finds the new mode at its next block and changes
        // over as the gain computer does for the window's switch.
        case truePeakIndex:   live.truePeak.store (value >= 0.5f, std::memory_order_relaxed); break;
        // Gain and any out-of-range index land here, and nothing is stored.
        default:
            break;
    }
}
