#pragma once

#include <QStringList>

namespace nv::headless {

// Which front end the words after the program's name ask for: none or options only (Qt's own, the
// autostart entry's) open the window, "--headless" runs without one, and a word is a command of the
// command line.
enum class FrontEnd { Window, Headless, Command };
FrontEnd frontEndFor(const QStringList& words);

// `nordvane-link <command> …`: carried out by the program that runs (window or headless) over its
// socket, or, when none runs, by this process on the stored configuration. Prints the answer (stdout,
// and the screens' texts of a refusal on stderr) and answers the exit code: 0 done, 1 refused or
// failed, 2 not a command.
int runCommand(int argc, char** argv);

} // namespace nv::headless
