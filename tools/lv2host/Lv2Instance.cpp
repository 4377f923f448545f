/*
 * Hosts one LV2 plug-in through lilv. Lv2World makes LV2_PATH absolute, loads every bundle and
 * keeps the URID map whose feature structs are handed to plug-ins. Lv2Instance builds the options
 * and features, refuses a plug-in that requires anything else, and instantiates it. It then gives
 * every port a buffer of its own before activating. Settings that match no control input port are
 * forged into patch:Set atom events, which resetAtoms copies into the first atom input's sequence
 * before the first run; every run rebuilds the atom headers and times only the plug-in's own call.
 */
#include "Lv2Instance.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

namespace
{
// Frees a lilv node when it goes out of scope.
struct Node
{
    LilvNode* node;
    explicit Node (LilvNode* n) : node (n) {}
    ~Node() { lilv_node_free (node); }
    // Copies are deleted so each node is freed exactly once.
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    // Lets a Node be passed straight to lilv calls that take a const node.
    operator const LilvNode*() const { return node; }
};

// Cuts after the last '#', '/' or ':', so a URI ending in "#gain" gives "gain", and a string with
// none of these comes back whole; this short form is what a parameter can be named by.
std::string lastSegment (const std::string& uri)
{
    const auto cut = uri.find_last_of ("#/:");
    return cut == std::string::npos ? uri : uri.substr (cut + 1);
}

// A monotonic clock, so a change of the wall clock during a bench cannot skew durations; the value
// counts from an arbitrary start and only differences of it mean anything.
int64_t nowNs()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

// Every message goes to stderr with a prefix, whatever its type URID; the handle argument is
// ignored, and the log struct passes null for it.
int logPrintf (LV2_Log_Handle, LV2_URID, const char* format, ...)
{
    va_list args;
    va_start (args, format);
    std::fputs ("plug-in: ", stderr);
    const int n = std::vfprintf (stderr, format, args);
    va_end (args);
    return n;
}

int logVprintf (LV2_Log_Handle, LV2_URID, const char* format, va_list args)
{
    std::fputs ("plug-in: ", stderr);
    return std::vfprintf (stderr, format, args);
}

// These bridge the C URID interfaces back to the Lv2World whose address the constructor stored as
// the handle.
LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<Lv2World*> (handle)->map (uri);
}

const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID id)
{
    return static_cast<Lv2World*> (handle)->unmap (id);
}

// Bytes given to each atom port unless the port asks for more, and the sequence size announced in
// the options: 65536.
constexpr uint32_t atomCapacity = 1 << 16;
} // namespace


// lilv takes the folders of LV2_PATH as they are, and a relative one makes
// bundle URIs it cannot use (and crashes it): they are made absolute first.
static void absoluteLv2Path()
{
    // Left unset, lilv's own search folders stay in force.
    const char* path = std::getenv ("LV2_PATH");
    if (path == nullptr)
        return;
    std::string result, rest = path;
    // Splits on ':'. The `<=` lets a trailing empty piece be seen, and find's npos is clamped to
    // the end: for "a:b" the pieces are "a" (0..1) and "b" (2..3), then start becomes 4 and the
    // loop ends.
    for (size_t start = 0; start <= rest.size();)
    {
        const size_t end = std::min (rest.find (':', start), rest.size());
        std::string folder = rest.substr (start, end - start);
        if (! folder.empty() && folder[0] != '/')
        {
            // Resolves a relative folder against the current directory; realpath returns a
            // malloc'd string, hence the free.
            if (char* resolved = realpath (folder.c_str(), nullptr))
            {
                folder = resolved;
                std::free (resolved);
            }
            else
            {
                folder.clear();   // no such folder: nothing to find there
            }
        }
        // Empty pieces, from "::" or a trailing ':', are dropped rather than joined.
        if (! folder.empty())
            result += (result.empty() ? "" : ":") + folder;
        start = end + 1;
    }
    // A value left with no usable folder becomes an empty string.
    setenv ("LV2_PATH", result.c_str(), 1);
}

Lv2World::Lv2World()
{
    // Must come before lilv_world_load_all, which scans the folders in LV2_PATH.
    absoluteLv2Path();
    world = lilv_world_new();
    if (world == nullptr)
        throw HostError ("cannot start lilv");
    // Loads every bundle found, so plugin() can look up any installed URI afterwards.
    lilv_world_load_all (world);
    // The feature structs carry this object as their handle; Lv2World cannot be copied, so the
    // handle stays valid for the object's life.
    mapData = { this, mapUri };
    unmapData = { this, unmapUri };
}

Lv2World::~Lv2World()
{
    lilv_world_free (world);
}

const LilvPlugin& Lv2World::plugin (const std::string& uri) const
{
    // The temporary URI node is freed on return; the plug-in returned belongs to the world and
    // lives as long as it does.
    Node node (lilv_new_uri (world, uri.c_str()));
    const LilvPlugin* p = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
    if (p == nullptr)
        throw HostError ("no LV2 plug-in " + uri + " in LV2_PATH (" + (std::getenv ("LV2_PATH") ? std::getenv ("LV2_PATH") : "lilv's default folders") + ")");
    return *p;
}

LV2_URID Lv2World::map (const char* uri)
{
    // IDs run from 1 in order of first mapping, so 0 never names a URI: the first map("x") gives 1
    // and stores uris[0], and a repeat finds the existing entry and adds nothing.
    const auto [it, inserted] = ids.emplace (uri, (LV2_URID) uris.size() + 1);
    if (inserted)
        uris.emplace_back (uri);
    return it->second;
}

const char* Lv2World::unmap (LV2_URID id) const
{
    // The inverse of map; an ID out of range, 0 included, gives null.
    return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
}

// Each port's buffer lives inside this struct, and connect_port is given a pointer into it, so
// ports are kept behind unique_ptr and never copied or moved.
struct Lv2Instance::Port
{
    enum Kind { audio, control, cv, atom, other } kind = other;
    bool input = false;
    std::string symbol;
    float value = 0.0f;                  // a control port's
    float* samples = nullptr;            // an audio or CV port's
    std::vector<uint64_t> atomBuffer;    // an atom port's, 8-byte aligned
    // samples comes from aligned_alloc, which free releases.
    ~Port() { std::free (samples); }
};

// Everything the plug-in was given pointers to: the option entries point at these fields, and list
// points into features, so none of them may move once the plug-in is instantiated.
struct Lv2Instance::Features
{
    int32_t blockLength = 0, sequenceSize = (int32_t) atomCapacity;
    float rate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Log_Log log { nullptr, logPrintf, logVprintf };
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> list;   // null-terminated
};

Lv2Instance::Lv2Instance (Lv2World& w, const std::string& uri, double sampleRate, uint32_t block,
                          const std::vector<Setting>& settings)
    : world (w), plugin (w.plugin (uri)), blockSize (block), features (std::make_unique<Features>())
{
    auto& f = *features;
    f.blockLength = (int32_t) blockSize;
    f.rate = (float) sampleRate;
    const LV2_URID intType = world.map (LV2_ATOM__Int), floatType = world.map (LV2_ATOM__Float);
    // The maximum, minimum and nominal block lengths all point at the same value, matching the
    // fixed-block feature declared below; the last entry, all zeros, ends the array.
    f.options = {
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &f.blockLength },
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &f.blockLength },
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &f.blockLength },
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &f.sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &f.rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    // The bounded, fixed and hard-RT features carry no data; the host only declares them.
    f.features = {
        { LV2_URID__map, world.mapFeature() },
        { LV2_URID__unmap, world.unmapFeature() },
        { LV2_OPTIONS__options, f.options.data() },
        { LV2_BUF_SIZE__boundedBlockLength, nullptr },
        { LV2_BUF_SIZE__fixedBlockLength, nullptr },
        { LV2_LOG__log, &f.log },
        { LV2_CORE__hardRTCapable, nullptr },
    };
    // True for powers of two: 512 & 511 is 0, while 500 & 499 is not.
    if ((blockSize & (blockSize - 1)) == 0)
        f.features.push_back ({ LV2_BUF_SIZE__powerOf2BlockLength, nullptr });

    // Required features are checked before instantiating, so a plug-in that needs more fails
    // naming the feature; the node list is freed on both paths.
    std::set<std::string> provided;
    for (const auto& feature : f.features)
        provided.insert (feature.URI);
    LilvNodes* required = lilv_plugin_get_required_features (&plugin);
    LILV_FOREACH (nodes, i, required)
    {
        const std::string feature = lilv_node_as_uri (lilv_nodes_get (required, i));
        if (provided.count (feature) == 0)
        {
            lilv_nodes_free (required);
            throw HostError (uri + " requires " + feature + ", which this host does not provide");
        }
    }
    lilv_nodes_free (required);
    // Built only once features will not grow again, since growth could move the entries these
    // pointers refer to; lilv takes a null-terminated array.
    for (const auto& feature : f.features)
        f.list.push_back (&feature);
    f.list.push_back (nullptr);

    instance = lilv_plugin_instantiate (&plugin, sampleRate, f.list.data());
    if (instance == nullptr)
        throw HostError (uri + ": the plug-in refused to start at " + std::to_string ((long) sampleRate) + " Hz, blocks of "
                         + std::to_string (blockSize));
    // Ports are connected before activation, so the plug-in never runs with a port unconnected.
    connectPorts (settings);
    lilv_instance_activate (instance);
}

Lv2Instance::~Lv2Instance()
{
    if (instance != nullptr)
    {
        // Deactivation comes before free, the reverse of the constructor's activate after
        // instantiate.
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

void Lv2Instance::connectPorts (const std::vector<Setting>& settings)
{
    auto* lw = world.get();
    Node audioClass (lilv_new_uri (lw, LV2_CORE__AudioPort)), controlClass (lilv_new_uri (lw, LV2_CORE__ControlPort)),
        cvClass (lilv_new_uri (lw, LV2_CORE__CVPort)), atomClass (lilv_new_uri (lw, LV2_ATOM__AtomPort)),
        inputClass (lilv_new_uri (lw, LV2_CORE__InputPort)), reportsLatency (lilv_new_uri (lw, LV2_CORE__reportsLatency)),
        minimumSize (lilv_new_uri (lw, LV2_RESIZE_PORT__minimumSize)),
        optional (lilv_new_uri (lw, LV2_CORE__connectionOptional));
    const uint32_t count = lilv_plugin_get_num_ports (&plugin);
    std::vector<float> minimum (count), maximum (count), defaults (count);
    // lilv leaves NaN where a port declares no minimum, maximum or default, hence the isnan
    // fallbacks below.
    lilv_plugin_get_port_ranges_float (&plugin, minimum.data(), maximum.data(), defaults.data());
    // Marks the settings a control input took; the rest become patch parameters at the end.
    std::vector<bool> used (settings.size(), false);

    for (uint32_t index = 0; index < count; ++index)
    {
        const LilvPort* lp = lilv_plugin_get_port_by_index (&plugin, index);
        auto port = std::make_unique<Port>();
        port->symbol = lilv_node_as_string (lilv_port_get_symbol (&plugin, lp));
        port->input = lilv_port_is_a (&plugin, lp, inputClass);
        void* buffer = nullptr;
        if (lilv_port_is_a (&plugin, lp, audioClass) || lilv_port_is_a (&plugin, lp, cvClass))
        {
            port->kind = lilv_port_is_a (&plugin, lp, audioClass) ? Port::audio : Port::cv;
            // Rounds the byte count up to a multiple of 64, as aligned_alloc needs: a block of 100
            // floats is 400 bytes, allocated as 448.
            const size_t bytes = ((size_t) blockSize * sizeof (float) + 63) / 64 * 64;
            port->samples = static_cast<float*> (std::aligned_alloc (64, bytes));
            if (port->samples == nullptr)
                throw HostError ("out of memory");
            // Zeroed, so CV ports and audio inputs that are never written stay silent.
            std::memset (port->samples, 0, bytes);
            buffer = port->samples;
            // Only audio ports are reachable through input() and output(); CV buffers keep their
            // zeros.
            if (port->kind == Port::audio)
                (port->input ? audioIn : audioOut).push_back (port->samples);
        }
        else if (lilv_port_is_a (&plugin, lp, controlClass))
        {
            port->kind = Port::control;
            port->value = ! std::isnan (defaults[index]) ? defaults[index] : ! std::isnan (minimum[index]) ? minimum[index] : 0.0f;
            // Every matching setting is applied, so with a repeated key the last one wins; a
            // setting naming an output port is not taken here and falls through to the parameter
            // search.
            for (size_t s = 0; s < settings.size(); ++s)
                if (port->input && settings[s].key == port->symbol)
                {
                    port->value = (float) settings[s].value;
                    used[s] = true;
                }
            // If several outputs qualify, the last one becomes the port latency() reads.
            if (! port->input && (lilv_port_has_property (&plugin, lp, reportsLatency) || port->symbol == "latency"))
                latencyPort = (int) index;
            buffer = &port->value;
        }
        else if (lilv_port_is_a (&plugin, lp, atomClass))
        {
            port->kind = Port::atom;
            uint32_t capacity = atomCapacity;
            // A larger resize-port:minimumSize raises the capacity; a smaller or negative one
            // leaves 65536.
            if (LilvNode* size = lilv_port_get (&plugin, lp, minimumSize))
            {
                if (lilv_node_is_int (size))
                    capacity = std::max (capacity, (uint32_t) std::max (0, lilv_node_as_int (size)));
                lilv_node_free (size);
            }
            // Rounded up to whole 64-bit words, which keeps the buffer 8-byte aligned: 65536 bytes
            // are 8192 words.
            port->atomBuffer.assign ((capacity + 7) / 8, 0);
            buffer = port->atomBuffer.data();
            // Only the first atom input receives the forged patch events.
            if (port->input && atomInput < 0)
                atomInput = (int) index;
        }
        else if (! lilv_port_has_property (&plugin, lp, optional))
        {
            throw HostError ("port " + port->symbol + " is of a kind this host cannot connect");
        }
        // Optional ports of other kinds reach here with buffer still null.
        lilv_instance_connect_port (instance, index, buffer);
        ports.push_back (std::move (port));
    }
    if (audioIn.empty() || audioOut.empty())
        throw HostError (lilv_node_as_uri (lilv_plugin_get_uri (&plugin)) + std::string (" has no audio input or output"));

    // Any setting no control input took goes to the parameter search, which throws on an unknown
    // key, so a misspelt key stops construction.
    for (size_t s = 0; s < settings.size(); ++s)
        if (! used[s])
            queuePatchSet (settings[s].key, settings[s].value);
}

// A setting no control port takes goes to the plug-in's writable patch
// parameter of that name, as a patch:Set message with the first block.
void Lv2Instance::queuePatchSet (const std::string& key, double value)
{
    auto* lw = world.get();
    Node writable (lilv_new_uri (lw, LV2_PATCH__writable)), range (lilv_new_uri (lw, "http://www.w3.org/2000/01/rdf-schema#range"));
    // Collects the objects of the plug-in's patch:writable statements, the parameters a host may
    // set.
    LilvNodes* params = lilv_world_find_nodes (lw, lilv_plugin_get_uri (&plugin), writable, nullptr);
    std::string match;
    std::string type = LV2_ATOM__Float;
    LILV_FOREACH (nodes, i, params)
    {
        const LilvNode* param = lilv_nodes_get (params, i);
        const std::string uri = lilv_node_as_uri (param);
        // The first parameter whose URI or short name equals the key wins; its rdfs:range picks
        // the atom type, Float when none is stated.
        if (key == uri || key == lastSegment (uri))
        {
            match = uri;
            if (LilvNode* r = lilv_world_get (lw, param, range, nullptr))
            {
                type = lilv_node_as_uri (r);
                lilv_node_free (r);
            }
            break;
        }
    }
    lilv_nodes_free (params);
    if (match.empty())
        throw HostError ("no control input port or writable parameter named " + key);
    if (atomInput < 0)
        throw HostError ("parameter " + key + " needs an atom input, and the plug-in has none");

    // Each event: its frame time, then an object [patch:property, patch:value].
    alignas (8) uint8_t event[128] {};
    LV2_Atom_Forge forge;
    // The forge uses the world's URID map, so the types and keys written here carry the IDs the
    // plug-in itself mapped.
    lv2_atom_forge_init (&forge, world.mapFeature());
    lv2_atom_forge_set_buffer (&forge, event, sizeof event);
    // Every event is stamped at frame 0 of the block it travels with.
    lv2_atom_forge_frame_time (&forge, 0);
    LV2_Atom_Forge_Frame frame;
    // An object with id 0 and type patch:Set, holding a property key that names the parameter and
    // a value key.
    lv2_atom_forge_object (&forge, &frame, 0, world.map (LV2_PATCH__Set));
    lv2_atom_forge_key (&forge, world.map (LV2_PATCH__property));
    lv2_atom_forge_urid (&forge, world.map (match.c_str()));
    lv2_atom_forge_key (&forge, world.map (LV2_PATCH__value));
    // Integer ranges are rounded, so 2.6 becomes an Int of 3, and a Bool is false only for 0.
    if (type == LV2_ATOM__Double)
        lv2_atom_forge_double (&forge, value);
    else if (type == LV2_ATOM__Int)
        lv2_atom_forge_int (&forge, (int32_t) std::lround (value));
    else if (type == LV2_ATOM__Long)
        lv2_atom_forge_long (&forge, (int64_t) std::llround (value));
    else if (type == LV2_ATOM__Bool)
        lv2_atom_forge_bool (&forge, value != 0.0);
    else
        lv2_atom_forge_float (&forge, (float) value);
    lv2_atom_forge_pop (&forge, &frame);
    // Padded to a multiple of 8 bytes, since events in a sequence follow one another on 8-byte
    // boundaries; each call appends its event after the ones already queued.
    const uint32_t size = lv2_atom_pad_size (forge.offset);
    pendingEvents.insert (pendingEvents.end(), event, event + size);
}

void Lv2Instance::resetAtoms()
{
    // Called before every block: the plug-in may have written into its outputs, and an input left
    // alone would present the same events again.
    const LV2_URID sequence = world.map (LV2_ATOM__Sequence), chunk = world.map (LV2_ATOM__Chunk);
    for (auto& port : ports)
    {
        if (port->kind != Port::atom)
            continue;
        auto* atom = reinterpret_cast<LV2_Atom*> (port->atomBuffer.data());
        const uint32_t capacity = (uint32_t) (port->atomBuffer.size() * 8);
        // An input becomes an empty sequence whose size covers only the body header.
        if (port->input)
        {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (atom);
            seq->atom.type = sequence;
            seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
            seq->body.unit = 0;
            seq->body.pad = 0;
        }
        else
        {
            // An output is handed over as a Chunk whose size is all the room after its header,
            // telling the plug-in how much it may write.
            atom->type = chunk;
            atom->size = capacity - (uint32_t) sizeof (LV2_Atom);
        }
    }
    // atomInput is set whenever events were queued, since queuePatchSet throws without one.
    if (! pendingEvents.empty())
    {
        auto& buffer = ports[(size_t) atomInput]->atomBuffer;
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (buffer.data());
        // Throws when header plus events would run past the buffer's end; a 65536-byte buffer
        // holds 65536 bytes minus the sequence header of events.
        if (sizeof (LV2_Atom_Sequence) + pendingEvents.size() > buffer.size() * 8)
            throw HostError ("too many parameter settings for the plug-in's event buffer");
        std::memcpy (reinterpret_cast<uint8_t*> (seq) + sizeof (LV2_Atom_Sequence), pendingEvents.data(), pendingEvents.size());
        seq->atom.size += (uint32_t) pendingEvents.size();
        // Cleared so the settings reach the plug-in with the first run only.
        pendingEvents.clear();
    }
}

int64_t Lv2Instance::run()
{
    resetAtoms();
    // Only the plug-in's own call is timed, not the atom reset above.
    const int64_t start = nowNs();
    lilv_instance_run (instance, blockSize);
    return nowNs() - start;
}

double Lv2Instance::latency() const
{
    // The value is what the plug-in last wrote into the port; before the first run it is the
    // port's default.
    return latencyPort < 0 ? -1.0 : (double) ports[(size_t) latencyPort]->value;
}

std::string Lv2Instance::name() const
{
    // The name node belongs to the caller and is freed after copying.
    LilvNode* n = lilv_plugin_get_name (&plugin);
    std::string s = n != nullptr ? lilv_node_as_string (n) : "?";
    lilv_node_free (n);
    return s;
}

void describePlugin (Lv2World& world, const std::string& uri)
{
    const LilvPlugin& p = world.plugin (uri);
    auto* lw = world.get();
    LilvNode* name = lilv_plugin_get_name (&p);
    std::printf ("%s\n  name: %s\n", uri.c_str(), name != nullptr ? lilv_node_as_string (name) : "?");
    lilv_node_free (name);
    Node audioClass (lilv_new_uri (lw, LV2_CORE__AudioPort)), controlClass (lilv_new_uri (lw, LV2_CORE__ControlPort)),
        cvClass (lilv_new_uri (lw, LV2_CORE__CVPort)), atomClass (lilv_new_uri (lw, LV2_ATOM__AtomPort)),
        inputClass (lilv_new_uri (lw, LV2_CORE__InputPort)), writable (lilv_new_uri (lw, LV2_PATCH__writable)),
        label (lilv_new_uri (lw, "http://www.w3.org/2000/01/rdf-schema#label")), dflt (lilv_new_uri (lw, LV2_CORE__default)),
        minimum (lilv_new_uri (lw, LV2_CORE__minimum)), maximum (lilv_new_uri (lw, LV2_CORE__maximum));
    const uint32_t count = lilv_plugin_get_num_ports (&p);
    std::vector<float> mn (count), mx (count), df (count);
    // Control ports print their ranges as lilv gives them, so NaN shows where none is declared.
    lilv_plugin_get_port_ranges_float (&p, mn.data(), mx.data(), df.data());
    for (uint32_t i = 0; i < count; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (&p, i);
        const bool control = lilv_port_is_a (&p, port, controlClass);
        const char* kind = lilv_port_is_a (&p, port, audioClass) ? "audio" : control ? "control"
                         : lilv_port_is_a (&p, port, atomClass) ? "atom" : lilv_port_is_a (&p, port, cvClass) ? "cv" : "?";
        std::printf ("  port %2u %-3s %-7s %-16s", i, lilv_port_is_a (&p, port, inputClass) ? "in" : "out", kind,
                     lilv_node_as_string (lilv_port_get_symbol (&p, port)));
        if (control)
            std::printf (" default %g  range %g .. %g", df[i], mn[i], mx[i]);
        std::printf ("\n");
    }
    // Each writable parameter is listed under its short key, the form settings match, then its
    // label, default and range from the world's data, "?" for any not stated.
    LilvNodes* params = lilv_world_find_nodes (lw, lilv_plugin_get_uri (&p), writable, nullptr);
    LILV_FOREACH (nodes, i, params)
    {
        const LilvNode* param = lilv_nodes_get (params, i);
        auto text = [&] (const LilvNode* predicate)
        {
            LilvNode* v = lilv_world_get (lw, param, predicate, nullptr);
            std::string s = v != nullptr ? lilv_node_as_string (v) : "?";
            lilv_node_free (v);
            return s;
        };
        std::printf ("  param %-8s \"%s\" default %s range %s .. %s  (%s)\n", lastSegment (lilv_node_as_uri (param)).c_str(),
                     text (label).c_str(), text (dflt).c_str(), text (minimum).c_str(), text (maximum).c_str(),
                     lilv_node_as_uri (param));
    }
    lilv_nodes_free (params);
}
