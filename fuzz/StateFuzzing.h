// Shared by the state-loader fuzzers.
#pragma once

#include <JuceHeader.h>

#include <cstdint>
#include <cstdlib>

namespace fuzzing
{
// The framework and one processor for the whole run, made before the first
// input (from LLVMFuzzerInitialize) and deleted by an exit handler when
// libFuzzer exits after its last input.
//
// Neither may be a static object. The framework's shutdown list is a
// function-level static inside the framework that comes into being with the
// first object that registers in it (the timer thread a processor starts, for
// one). Statics die in the reverse order of their making, so a list made
// after a static initialiser dies before it, and the initialiser's shutdown
// then walks, and frees again, a list that is gone. Here the list is made
// before the exit handler is registered, so it outlives the handler, which
// deletes the processor while the framework still runs and then shuts the
// framework down.
template <typename Processor>
class Session
{
public:
    static void start()
    {
        framework = new juce::ScopedJuceInitialiser_GUI();
        makeShutdownListNow();
        instance = new Processor();
        std::atexit (&stop);
    }

    static Processor& processor() noexcept { return *instance; }

private:
    static void makeShutdownListNow()
    {
        struct Registrant : juce::DeletedAtShutdown {};
        delete new Registrant();
    }

    static void stop()
    {
        delete instance;
        instance = nullptr;
        delete framework;
        framework = nullptr;
    }

    static inline juce::ScopedJuceInitialiser_GUI* framework = nullptr;
    static inline Processor* instance = nullptr;
};

// Random bytes rarely get past the binary header of a state block, so inputs
// whose first byte is odd are taken as XML text (after that byte) and wrapped
// in a well-formed header: that way the fuzzer reaches the XML parser and our
// attribute parsing, not just the header check.
inline void loadState (juce::AudioProcessor& processor, const uint8_t* data, size_t size)
{
    if (size > 0 && (data[0] & 1) != 0)
    {
        juce::MemoryBlock block;
        block.append ("VC2!", 4);
        const auto textSize = (uint32_t) (size - 1);
        block.append (&textSize, sizeof (textSize)); // little-endian on every target we build
        block.append (data + 1, size - 1);
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        processor.setStateInformation (block.getData(), (int) block.getSize());
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    }
    else
    {
        processor.setStateInformation (data, (int) size);
    }
}
} // namespace fuzzing
