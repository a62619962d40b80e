#pragma once

namespace nv::headless {

// `nordvane-link --headless`: the program on a QCoreApplication, for a computer without a screen. The
// same work as with the window (mirroring, labels, the printer monitor, status reports, update checks,
// the log, on stderr as well for the journal), with no display, tray or window and no Qt platform
// plugin; it is set up and watched through the command line. Answers the process's exit code.
int runHeadless(int argc, char** argv);

} // namespace nv::headless
