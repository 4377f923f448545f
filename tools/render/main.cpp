// veltrane-render: the limiter over audio files. Everything but signal
// handling lives in the render library, so the tests can run it too.
#include "CommandLine.h"

#include <JuceHeader.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <unistd.h>

namespace
{
std::atomic<bool> interrupted { false };

extern "C" void onSignal (int)
{
    interrupted.store (true);
}
}

int main (int argc, char** argv)
{
    // Ctrl-C, a kill, a closed terminal or ssh session (SIGHUP), Ctrl-\ and
    // a reader of the report that went away (SIGPIPE) all let the current
    // file stop between blocks and remove its temporary output rather than
    // leaving it behind.
    for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE })
        std::signal (sig, onSignal);

    juce::ScopedJuceInitialiser_GUI framework;
    const std::vector<std::string> args (argv + 1, argv + argc);
    return runCommandLine (args, std::cout, std::cerr, ::isatty (STDERR_FILENO) != 0, &interrupted);
}
