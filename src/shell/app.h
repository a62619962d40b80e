#pragma once

#include <functional>

namespace nv {
class Commands;
}
namespace nv::platform {
class Desktop;
class InstanceLock;
} // namespace nv::platform

namespace nv::shell {

class MainWindow;

// Loads the page into the main window once the shell is set up: the page draws into
// `window.pageHost()` and reaches the computer only through `commands` and `desktop`; `lock` is the
// program's hold on its data folder, which a restart into an update hands over.
using PageLoader = std::function<void(MainWindow& window, Commands& commands, platform::Desktop& desktop,
                                      platform::InstanceLock& lock)>;

// Builds and runs the program: window, setup step (print worker, tray), page, event loop.
// Answers the process's exit code.
int run(int argc, char** argv, const PageLoader& loadPage);

} // namespace nv::shell
