#include "binding/StandaloneSignals.h"

#include <JuceHeader.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The handler may only do what is safe in a signal: it writes one byte into
// a pipe, and the message loop, which watches the pipe, does the rest.
int wakeWriteEnd = -1;

extern "C" void onQuitSignal (int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (wakeWriteEnd, &byte, 1);
    errno = saved;
}

void requestQuit (int readEnd)
{
    char bytes[16];
    while (::read (readEnd, bytes, sizeof (bytes)) > 0) {}
    // The Standalone's application saves the plug-in's state and quits
    // here, as for its close button.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
}

void quitCleanlyOnSignals()
{
#if JUCE_LINUX || JUCE_BSD
    static std::atomic<bool> installed { false };
    if (installed.exchange (true))
        return;

    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    wakeWriteEnd = ends[1];
    juce::LinuxEventLoop::registerFdCallback (ends[0], requestQuit);

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    // One-shot: a second signal takes the default action and ends the app
    // even if the first request to quit is stuck.
    action.sa_flags = static_cast<int> (SA_RESETHAND | SA_RESTART);
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction (sig, &action, nullptr);
#endif
}
