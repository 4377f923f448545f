#pragma once

// What the hosting checks render, shared by the test host and the direct
// renderer so that both sides feed the plug-in exactly the same numbers.
// Framework-free on purpose: the two programs carry different copies of it.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace hosting
{
struct ParameterWrite
{
    int index;
    float value;
};

// A write made just before block `block`, as automation delivers it.
struct TimedWrite
{
    int block;
    int index;
    float value;
};

struct RenderJob
{
    double sampleRate = 44100.0;
    int channels = 2;
    int blockSize = 512;
    int numSamples = 1 << 14;
    // Written once, after preparation and before the first block.
    std::vector<ParameterWrite> writes;
    // Written before their blocks, in this order.
    std::vector<TimedWrite> automation;

    std::vector<std::string> toArguments() const
    {
        std::vector<std::string> args { "--rate", number (sampleRate), "--channels", std::to_string (channels),
                                        "--block", std::to_string (blockSize), "--samples", std::to_string (numSamples) };
        for (const auto& w : writes)
        {
            args.push_back ("--set");
            args.push_back (std::to_string (w.index) + "=" + number (w.value));
        }
        for (const auto& w : automation)
        {
            args.push_back ("--at");
            args.push_back (std::to_string (w.block) + ":" + std::to_string (w.index) + "=" + number (w.value));
        }
        return args;
    }

    // Reads what toArguments wrote; anything else is left in `rest`.
    static RenderJob fromArguments (const std::vector<std::string>& args, std::vector<std::string>& rest)
    {
        RenderJob job;
        for (size_t i = 0; i < args.size(); ++i)
        {
            const auto& a = args[i];
            const bool hasValue = i + 1 < args.size();
            if (a == "--rate" && hasValue)          job.sampleRate = std::strtod (args[++i].c_str(), nullptr);
            else if (a == "--channels" && hasValue) job.channels = std::atoi (args[++i].c_str());
            else if (a == "--block" && hasValue)    job.blockSize = std::atoi (args[++i].c_str());
            else if (a == "--samples" && hasValue)  job.numSamples = std::atoi (args[++i].c_str());
            else if (a == "--set" && hasValue)
            {
                const auto& s = args[++i];
                const auto eq = s.find ('=');
                job.writes.push_back ({ std::atoi (s.substr (0, eq).c_str()),
                                        std::strtof (s.substr (eq + 1).c_str(), nullptr) });
            }
            else if (a == "--at" && hasValue)
            {
                const auto& s = args[++i];
                const auto colon = s.find (':'), eq = s.find ('=');
                job.automation.push_back ({ std::atoi (s.substr (0, colon).c_str()),
                                            std::atoi (s.substr (colon + 1, eq - colon - 1).c_str()),
                                            std::strtof (s.substr (eq + 1).c_str(), nullptr) });
            }
            else
                rest.push_back (a);
        }
        return job;
    }

    // A float written so that reading it back gives the same float.
    static std::string number (double v)
    {
        char text[40];
        std::snprintf (text, sizeof (text), "%.17g", v);
        return text;
    }
};

// Two tones under a slow swell from about -10 dBFS to +3.5 dBFS, with a
// little noise: the loud half is limited hard, the quiet half passes, and the
// two channels differ so that stereo link matters.
inline std::vector<std::vector<float>> makeStimulus (const RenderJob& job)
{
    std::vector<std::vector<float>> signal ((size_t) job.channels, std::vector<float> ((size_t) job.numSamples));
    uint32_t noise = 12345u;
    const double twoPi = 6.283185307179586;
    for (int i = 0; i < job.numSamples; ++i)
    {
        const double t = (double) i / job.sampleRate;
        const double swell = 0.3 + 1.2 * (0.5 + 0.5 * std::sin (twoPi * 2.5 * t));
        for (int c = 0; c < job.channels; ++c)
        {
            noise = noise * 1664525u + 1013904223u;
            const double n = ((double) (noise >> 8) / 16777216.0 - 0.5) * 0.05;
            const double tone = std::sin (twoPi * (180.0 + 97.0 * c) * t);
            signal[(size_t) c][(size_t) i] = (float) (swell * (c == 0 ? 1.0 : 0.8) * tone + n);
        }
    }
    return signal;
}
} // namespace hosting
