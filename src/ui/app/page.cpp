/*
 * Assembles the window's front end around the program and gives it a start and an end. Parts
 * builds the program first, then the dialogs, clipboard, design pictures and router, which work
 * with its services by reference. load() styles the application and passes control to the router;
 * end() takes the router and the pictures down before the program ends its work.
 */
#include "page.h"

#include "core/program.h"
#include "platform/data_dir.h"
#include "ui/app/app_router.h"
#include "ui/qt_dialogs.h"
#include "ui/screens/status/design_pictures.h"

#include <QApplication>
#include <QFile>
#include <QWidget>

namespace nv::ui {

QString styleSheet() {
    QFile file(QStringLiteral(":/nordvane/style.qss"));
    // A resource that cannot be opened gives an empty sheet rather than an error.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

struct Page::Parts {
    Parts(QWidget* host, Commands& commands, platform::Desktop& desktop, platform::InstanceLock& lock)
        : program(commands, &desktop, lock, {})
        , dialogs(host)
        , pictures(std::make_unique<DesignPictures>(program.services().commands,
                                                    platform::dataDirectory() + QStringLiteral("/pictures")))
        , app(std::make_unique<AppRouter>(appServices(desktop), program.session(), host)) {}

    // Called while app is being initialised, so every member it reads must be declared before app.
    AppServices appServices(platform::Desktop& desktop) {
        const core::Services core = program.services();
        return {core.store, core.bridge, core.commands, core.native,  core.clock, dialogs,
                clipboard,  core.system, core.network,  core.updates, &desktop,   pictures.get()};
    }

    core::Program program;
    QtDialogs dialogs;
    QtClipboard clipboard;
    // The window's owners of work, after the program they use: they go first.
    std::unique_ptr<DesignPictures> pictures;
    std::unique_ptr<AppRouter> app;
};

Page::Page(QWidget* host, Commands& commands, platform::Desktop& desktop, platform::InstanceLock& lock)
    : QObject(host)
    , m_parts(std::make_unique<Parts>(host, commands, desktop, lock)) {}

Page::~Page() = default;

void Page::load() {
    qApp->setStyleSheet(styleSheet());
    m_parts->app->load();
}

// app is null afterwards, so load() must not follow.
void Page::end() {
    // The window's owners go first, then the program's, so no step of their work continues into them.
    m_parts->app.reset();
    m_parts->pictures.reset();
    m_parts->program.end();
}

} // namespace nv::ui
