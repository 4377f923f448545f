#pragma once

#include "compressor/CompressorFilter.h"
#include "processor/Dither.h"
#include "processor/LookaheadGainComputer.h"
#include "processor/OutputMeters.h"

// The pre-stage's detector and the output meters' running sums are both
// chains of dependent arithmetic: each step of the key filter, of the
// envelope, of the one-second sums and of the held peak waits for the one
// before, and run one after the other they leave most of the processor
// idle. Run in one loop, over neighbouring stretches of the block (the
// detector over the stretch about to be limited, the meters over the one
// just limited), each goes on in the other's waiting time. Neither reads
// what the other writes, and each does the same operations in the same
// order as on its own, so every output and meter keeps its bits.
namespace prestagebesidemeters
{
// Steps the detector through n samples of its two keys, the envelopes into
// envelopes, and the meters' chain through whatever it has pending, side by
// side as far as both go. Returns the largest envelope (NaN aside).
float detect (compressor::CompressorFilter::StereoDetector& detector, const float* key0, const float* key1, int n,
              float* envelopes, OutputMeters::StereoChain& meters) noexcept;

// A block of the linked limiter at a steady gain in sample-peak mode, a
// pre-stage piece at a time: the pre-stage's detector runs over the piece
// about to be limited while the meters take the steps of the piece just
// limited; then the piece is compressed, limited (at the threshold thr,
// times outGain, dithered to q when q >= 2) and taken by the meters. The
// pre-stage's block ends with preStage, after this.
void runLinked (compressor::CompressorFilter::StereoPieces& preStage, LookaheadGainComputer& gainComputer,
                OutputMeters& meters, Dither& dither, float* left, float* right, int numSamples, float thr,
                float outGain, int q) noexcept;
} // namespace prestagebesidemeters
