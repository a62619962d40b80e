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

// Ends the page's work at quit. Called once, after the event loop has ended and the window was
// hidden, while the window and everything the page reaches still exist; it may run the event loop
// for a bounded time so that work under way can unwind.
using PageEnd = std::function<void()>;

// Loads the page into the main window once the shell is set up: the page draws into
// `window.pageHost()` and reaches the computer only through `commands` and `desktop`; `lock` is the
// program's hold on its data folder, which a restart into an update hands over. Answers how the
// page's work ends.
using PageLoader = std::function<PageEnd(MainWindow& window, Commands& commands, platform::Desktop& desktop,
                                         platform::InstanceLock& lock)>;

// Builds and runs the program: window, setup step (print worker, tray), page, event loop.
// Answers the process's exit code.
int run(int argc, char** argv, const PageLoader& loadPage);

} // namespace nv::shell
