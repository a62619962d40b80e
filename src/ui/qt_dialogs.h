#pragma once

#include "platform/dialogs.h"

#include <QPointer>
#include <QWidget>

namespace nv::ui {

// Dialogs and clipboard of the windowing system, parented to the main window.
class QtDialogs final : public platform::Dialogs {
public:
    explicit QtDialogs(QWidget* window)
        : m_window(window) {}
    [[nodiscard]] QCoro::Task<std::optional<QString>> pickFolder(QString title,
                                                                 std::optional<QString> startFolder) override;
    [[nodiscard]] QCoro::Task<bool> confirm(QString title, QString message, QString accept,
                                            QString cancel) override;

private:
    QPointer<QWidget> m_window;
};

class QtClipboard final : public platform::Clipboard {
public:
    // True when the system clipboard holds the text afterwards.
    bool writeText(const QString& text) override;
};

} // namespace nv::ui
