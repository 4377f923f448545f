#pragma once

// The Standalone app saves its state when it is told to quit by a signal
// (Ctrl-C, a kill, a closed terminal or session) just as when its window is
// closed: SIGINT, SIGTERM and SIGHUP become the application's ordinary
// request to quit, run on the message thread. A second such signal while
// that request is under way ends the process at once, as it would have
// without this. Installed once per process; later calls do nothing.
void quitCleanlyOnSignals();
