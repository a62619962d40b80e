#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include <optional>

namespace nv::platform {

// Native dialogs the screens open. Asynchronous: the page keeps running while a dialog is up.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A folder picker for directories only; no value when cancelled.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>>
    pickFolder(QString title, std::optional<QString> startFolder) = 0;
    // A warning with two buttons; true when the first (`accept`) was chosen.
    [[nodiscard]] virtual QCoro::Task<bool> confirm(QString title, QString message, QString accept,
                                                    QString cancel) = 0;
};

// Writing text to the system clipboard; false when the clipboard refused it.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual bool writeText(const QString& text) = 0;
};

} // namespace nv::platform
