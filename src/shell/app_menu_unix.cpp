/*
 * Installs nothing and answers null, leaving the window untouched.
 */
#include "app_menu.h"

namespace nv::shell {

std::unique_ptr<QMenuBar> installAppMenu(MainWindow&) {
    return nullptr;
}

} // namespace nv::shell
