#pragma once

// What the processor must know about the host it runs in, where a host
// departs from what its plug-in format promises.
namespace hostQuirks
{
// Ardour, by its program's name or by the folder its headless session tool
// (luasession) runs from. Its VST3 host (7.x) asks for mono on a mono track
// with strict I/O but goes on passing the two channels the bus had when it
// was loaded (see LimiterFilter::isBusesLayoutSupported).
bool hostIsArdour();
} // namespace hostQuirks
