#include "processor/Bs1770PeakDetector.h"

#include "tests/support/IdealTruePeak.h"
#include "tests/support/TruePeakReference.h"

#include <gtest/gtest.h>

#include <vector>

// The detector reads what libebur128's true-peak meter reads on full-band
// material (where that meter reads above the waveform), at its three
// oversampling factors. Both are given the silence after the signal, where
// a signal cut off while loud still rings.
TEST (Bs1770PeakDetector, ReadsWhatTheBs1770MeterReads)
{
    for (double rate : { 44100.0, 96000.0, 192000.0 })
        for (const auto& s : reference::fullBandSignals (rate, (int) (rate * 0.05)))
        {
            SCOPED_TRACE (std::string (s.name) + " at " + std::to_string ((int) rate));
            Bs1770PeakDetector d (40);
            d.setFactor (rate < 96000.0 ? 4 : rate < 192000.0 ? 2 : 1);
            std::vector<float> in (s.samples), out;
            in.resize (in.size() + 64, 0.0f);
            out.resize (in.size());
            for (size_t start = 0; start < in.size(); start += 100)
            {
                const int n = (int) std::min<size_t> (100, in.size() - start);
                d.process (in.data() + start, out.data() + start, n);
            }
            float detected = 0.0f;
            for (float v : out)
                detected = std::max (detected, v);
            EXPECT_NEAR (reference::toDb (detected), reference::toDb (reference::bs1770TruePeak (in, rate)), 0.01);
        }
}
