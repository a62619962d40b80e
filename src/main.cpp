/*
 * Starts the shell with a callback that creates and loads the page in the main window and returns
 * the function that ends it.
 */
#include "shell/app.h"
#include "shell/main_window.h"
#include "ui/app/page.h"

int main(int argc, char** argv) {
    return nv::shell::run(argc, argv,
                          [](nv::shell::MainWindow& window, nv::Commands& commands,
                             nv::platform::Desktop& desktop, nv::platform::InstanceLock& lock) {
                              auto* page = new nv::ui::Page(window.pageHost(), commands, desktop,
                                                            lock); // owned by the window
                              page->load();
                              // Holds a bare pointer, so it must run before the window deletes the
                              // page.
                              return [page] { page->end(); };
                          });
}
