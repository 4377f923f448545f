#pragma once

#include <JuceHeader.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// The terminal's stderr, shared by the files worked on at once: one
// progress bar for the whole batch on the last line, cleared before any
// message and drawn only once the batch has taken a moment, so short
// renders stay quiet.
class Console
{
public:
    Console (std::ostream& s, bool show, size_t numJobs, std::string n)
        : stream (s), showBar (show), fractions (numJobs, 0.0), name (std::move (n)) {}
    ~Console() { std::lock_guard<std::mutex> lock (mutex); clearBar(); }

    void progress (size_t job, double fraction)
    {
        if (! showBar)
            return;
        std::lock_guard<std::mutex> lock (mutex);
        fractions[job] = std::max (fractions[job], std::min (fraction, 1.0));
        const auto now = std::chrono::steady_clock::now();
        if (now - start < std::chrono::milliseconds (300) || now - lastDraw < std::chrono::milliseconds (100))
            return;
        lastDraw = now;
        drawn = true;
        double sum = 0.0;
        for (double f : fractions)
            sum += f;
        const double whole = sum / (double) std::max<size_t> (fractions.size(), 1);
        const int width = 30;
        const int filled = juce::jlimit (0, width, (int) (whole * width));
        stream << "\r" << name << " [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.')
               << "] " << (int) (whole * 100.0) << "%" << std::flush;
    }

    // Writes whole lines, the bar out of their way.
    void write (std::ostream& s, const std::string& text)
    {
        std::lock_guard<std::mutex> lock (mutex);
        clearBar();
        s << text << std::flush;
    }

private:
    void clearBar()
    {
        if (drawn)
            stream << "\r\033[K" << std::flush;
        drawn = false;
    }

    std::ostream& stream;
    bool showBar;
    std::vector<double> fractions;
    std::string name;
    std::mutex mutex;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), lastDraw {};
    bool drawn = false;
};
