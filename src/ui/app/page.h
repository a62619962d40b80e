#pragma once

#include <QObject>

#include <chrono>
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

// The page side of the program: its platform services, the configuration store, the bridge client, the
// update checker and the app router, drawn into `host` and reaching the computer through
// `commands` and `desktop`. Lives as long as the window. `lock` is the program's hold on its data
// folder, handed to a new version when an update restarts the program.
class Page final : public QObject {
    Q_OBJECT
public:
    Page(QWidget* host, Commands& commands, platform::Desktop& desktop, platform::InstanceLock& lock);
    ~Page() override;

    // Applies the style and runs the page-load sequence.
    void load();
    // At quit, once the event loop has ended: the page's work stops, and what still waits on the
    // store, the network or the print worker unwinds, for at most kEndBound, while the services it
    // waits on still exist. Only destroying the page remains afterwards.
    void end();

    static constexpr std::chrono::milliseconds kEndBound{3000};

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// The program's style sheet.
QString styleSheet();

} // namespace nv::ui
