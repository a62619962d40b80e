#pragma once

#include "login_item.h"

namespace nv::platform {

// The XDG autostart entry `<folder>/<application id>.desktop`. Present and not switched off by the
// desktop (Hidden=true, X-GNOME-Autostart-enabled=false) means enabled; switching off removes it.
class XdgLoginItem final : public LoginItem {
public:
    XdgLoginItem(QString autostartFolder, QString programPath);

    bool enabled() const override;
    bool setEnabled(bool on) override;
    QString entryPath() const;

private:
    QString m_folder;
    QString m_program;
};

// Quoted for the Exec key of a desktop entry.
QString desktopExecQuoted(const QString& path);

} // namespace nv::platform
