#pragma once

#include "login_item.h"

namespace nv::platform {

// The XDG autostart entry `<folder>/<application id>.desktop`. Present and not switched off by the
// desktop (Hidden=true, X-GNOME-Autostart-enabled=false) means enabled; switching off removes it. A
// program path with a control character an entry cannot hold (other than a line break, tab or carriage
// return) is refused.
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

// Quoted for the Exec key of a desktop entry, then escaped as a string value of the entry (line breaks,
// tabs and carriage returns included).
QString desktopExecQuoted(const QString& path);

} // namespace nv::platform
