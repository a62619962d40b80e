#pragma once

#include <QObject>
#include <QString>

namespace nv::platform {

// The desktop around the page: whether a tray can bring the window back, starting at log-in, the
// file manager and ending the program.
class Desktop : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool trayAvailable() const = 0;
    virtual bool opensAtLogIn() const = 0;
    // False when the system refused.
    virtual bool setOpensAtLogIn(bool on) = 0;
    // The program is not set up: a window kept hidden at a start at log-in comes up.
    virtual void needsTheUser() = 0;
    virtual void openFolder(const QString& path) = 0;
    virtual void quit() = 0;

signals:
    void trayAvailabilityChanged(bool available);
};

} // namespace nv::platform
