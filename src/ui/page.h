#pragma once

#include <QObject>

#include <memory>

class QWidget;

namespace nv {
class Commands;
}
namespace nv::platform {
class Desktop;
}

namespace nv::ui {

// The page side of the program: its platform services, the configuration store, the bridge client, the
// update checker and the app controller, drawn into `host` and reaching the computer through
// `commands` and `desktop`. Lives as long as the window.
class Page final : public QObject {
    Q_OBJECT
public:
    Page(QWidget* host, Commands& commands, platform::Desktop& desktop);
    ~Page() override;

    // Applies the style and runs the page-load sequence.
    void load();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// The program's style sheet.
QString styleSheet();

} // namespace nv::ui
