/*
 * Picks one of three front ends from the arguments and returns its result as the exit code. The
 * headless and command cases return straight from the switch; only the window case leaves it and
 * reaches the shell's run.
 */
#include "headless/command_line.h"
#include "headless/headless_app.h"
#include "shell/app.h"
#include "shell/main_window.h"
#include "ui/app/page.h"

#include <QStringList>

int main(int argc, char** argv) {
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    switch (nv::headless::frontEndFor(words)) {
    case nv::headless::FrontEnd::Headless:
        return nv::headless::runHeadless(argc, argv);
    case nv::headless::FrontEnd::Command:
        return nv::headless::runCommand(argc, argv);
    case nv::headless::FrontEnd::Window:
        break;
    }
    return nv::shell::run(argc, argv,
                          [](nv::shell::MainWindow& window, nv::Commands& commands,
                             nv::platform::Desktop& desktop, nv::platform::InstanceLock& lock) {
                              auto* page = new nv::ui::Page(window.pageHost(), commands, desktop,
                                                            lock); // owned by the window
                              page->load();
                              // Holds a bare pointer to the page, so it must be called while the
                              // window still exists.
                              return [page] { page->end(); };
                          });
}
