// How far over the ceiling the output's true peaks get against the
// look-ahead's length in true-peak mode: what chose the shortest look-ahead
// the mode runs with. The gain computer runs directly, at lengths the
// processor no longer allows, each at the rate where it would be the
// longest, over material whose true peaks the detector reads closely.
// Prints a table (dB over, by the ideal reconstruction and by libebur128's
// BS.1770 meter); asserts nothing.
#include "processor/LookaheadGainComputer.h"

#include "tests/support/LimiterRun.h"
#include "tests/support/TruePeakReference.h"

#include <algorithm>
#include <cstdio>
#include <vector>

int main()
{
    const float thresholdDb = -6.0f, threshold = limiterrun::fromDb (thresholdDb);
    std::printf ("look-ahead   rate    material                 ideal    BS.1770 (dB over)\n");
    for (int l : { 2, 4, 8, 12, 16, 18, 20, 22, 24, 28, 32, 44 })
    {
        const int rate = 200 * (LookaheadGainComputer::truePeakDelay + l);
        for (const auto& s : reference::materialInProportion (rate))
        {
            std::vector<float> x (s.samples);
            for (auto& v : x)
                v *= limiterrun::fromDb (6.0);
            x.resize (x.size() + 200, 0.0f);

            LookaheadGainComputer gc;
            gc.prepare (LookaheadGainComputer::truePeakDelay + l, l);
            std::vector<float> out (x.size());
            {
                LookaheadGainComputer::Pass<LookaheadGainComputer::Channels::single, true> pass (gc, threshold);
                for (size_t start = 0; start < x.size(); start += LookaheadGainComputer::truePeakChunk)
                {
                    const int n = (int) std::min ((size_t) LookaheadGainComputer::truePeakChunk, x.size() - start);
                    gc.detectTruePeaks (x.data() + start, nullptr, n);
                    for (int i = 0; i < n; ++i)
                    {
                        float delayed;
                        const float g = pass.singleTruePeak (x[start + (size_t) i], gc.getFilteredLeft()[i],
                                                             gc.getDetectedLeft()[i], threshold, delayed);
                        out[start + (size_t) i] = delayed * g;
                    }
                }
            }
            const auto overs = limiterrun::oversOf ({ out }, rate, thresholdDb);
            std::printf ("%6d   %6d    %-22s  %+.3f   %+.3f\n", l, rate, s.name, overs.ideal, overs.bs1770);
        }
    }
    return 0;
}
