#pragma once

#include <QObject>

#include <memory>

class QWidget;

namespace nv {
class Commands;
}
namespace nv::platform {
class Desktop;
class InstanceLock;
} // namespace nv::platform

namespace nv::ui {

// The window's front end over the program (core::Program): the dialogs, the design pictures and the app
// router, drawn into `host` and reaching the computer through `commands` and `desktop`. Lives as long
// as the window. `lock` is the program's hold on its data folder, handed to a new version when an
// update restarts the program.
class Page final : public QObject {
    Q_OBJECT
public:
    Page(QWidget* host, Commands& commands, platform::Desktop& desktop, platform::InstanceLock& lock);
    ~Page() override;

    // Applies the style and runs the page-load sequence.
    void load();
    // At quit, once the event loop has ended: the screens go, then the program ends its work
    // (core::Program::end). Only destroying the page remains afterwards.
    void end();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// The program's style sheet.
QString styleSheet();

} // namespace nv::ui
