#pragma once

#include <vector>

// Drum-and-bass material for timing limiters, the same on every run: a
// band-limited noise bed (60 Hz to 6 kHz), a 55 Hz bass tone, a kick at
// 120 bpm sweeping from 150 to 50 Hz, a snare on the off-beat and closed
// hats on the eighths, the two channels a little apart. Its peaks are
// scaled to 0 dBFS, the bed sits around -8 dBFS: a limiter with its
// ceiling at -6 dBFS works on every hit and on much of what lies between.
void makeBenchSignal (std::vector<float>& left, std::vector<float>& right, double sampleRate, double seconds);
