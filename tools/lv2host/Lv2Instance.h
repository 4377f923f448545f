#pragma once

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

// A failure the command reports in one line and exits on.
struct HostError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A control setting: a control input port's symbol, or a patch parameter
// (its full URI or the part after its last '#' or '/'), and the value.
// Patch parameters take their plain value as the plug-in declares its
// range (a JUCE plug-in's are 0 to 1).
struct Setting
{
    std::string key;
    double value = 0.0;
};

// One lilv world with every installed bundle (LV2_PATH), and the URID map
// the instances share.
class Lv2World
{
public:
    Lv2World();
    ~Lv2World();
    Lv2World (const Lv2World&) = delete;
    Lv2World& operator= (const Lv2World&) = delete;

    const LilvPlugin& plugin (const std::string& uri) const;
    LilvWorld* get() const { return world; }

    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID id) const;
    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

private:
    LilvWorld* world = nullptr;
    std::unordered_map<std::string, LV2_URID> ids;
    std::vector<std::string> uris; // uris[id - 1]
    LV2_URID_Map mapData {};
    LV2_URID_Unmap unmapData {};
};

// One running instance of a plug-in, every port connected to a buffer of
// its own: audio to BLOCK floats (64-byte aligned, as a DAW's), controls to
// their default (else their minimum, else 0), CV to silence, atom inputs to
// an empty sequence and atom outputs to a chunk, both made anew before
// every run(). The first two audio inputs take the two channels; further
// inputs (side-chains) stay silent.
class Lv2Instance
{
public:
    Lv2Instance (Lv2World& world, const std::string& uri, double sampleRate, uint32_t blockSize,
                 const std::vector<Setting>& settings);
    ~Lv2Instance();
    Lv2Instance (const Lv2Instance&) = delete;
    Lv2Instance& operator= (const Lv2Instance&) = delete;

    // The two channels of the next block, to be filled before run().
    float* input (int channel) { return audioIn[(size_t) channel % audioIn.size()]; }
    const float* output (int channel) const { return audioOut[(size_t) channel % audioOut.size()]; }
    int numInputs() const { return (int) audioIn.size(); }
    int numOutputs() const { return (int) audioOut.size(); }

    // One block through the plug-in (the patch settings go out with the
    // first). Returns the nanoseconds the plug-in's run() took.
    int64_t run();

    // The plug-in's latency output in samples, or -1 when it has none.
    double latency() const;
    std::string name() const;

private:
    struct Port;
    struct Features;
    void connectPorts (const std::vector<Setting>& settings);
    void queuePatchSet (const std::string& key, double value);
    void resetAtoms();

    Lv2World& world;
    const LilvPlugin& plugin;
    uint32_t blockSize;
    // What the plug-in was given at instantiation; it may keep pointers
    // into it (its log, its options) for as long as it runs.
    std::unique_ptr<Features> features;
    LilvInstance* instance = nullptr;
    std::vector<std::unique_ptr<Port>> ports;
    std::vector<float*> audioIn, audioOut;
    int latencyPort = -1;
    int atomInput = -1;
    // patch:Set messages waiting for the first run(), as atom events.
    std::vector<uint8_t> pendingEvents;
};

// Prints a plug-in's ports and writable parameters, with their keys for
// --set and their ranges.
void describePlugin (Lv2World& world, const std::string& uri);
