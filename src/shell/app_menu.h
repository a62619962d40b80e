#pragma once

#include <QMenuBar>

#include <memory>

namespace nv::shell {

class MainWindow;

// The menu bar every window shares where the system has one (macOS): the standard commands, among
// them "Close Window" (⌘W), which closes the main window the way its close button does. Nothing
// elsewhere.
std::unique_ptr<QMenuBar> installAppMenu(MainWindow& window);

} // namespace nv::shell
