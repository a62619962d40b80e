#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include <optional>

namespace nv::platform {

// The file system that holds a folder, as the system reports it now.
struct DriveInfo {
    QString mountRoot; // where that file system is mounted; empty when the folder cannot be looked at
    // Survives unmounting and mounting again: "uuid:<UUID>" where the system gives one, else the
    // device number and the mount root.
    QString id;
    bool driveNames = true; // keeps names as FAT, exFAT and NTFS drives do
};

// Whether the file system holding `folder` keeps names as FAT, exFAT and NTFS drives do (flash drives
// and the machines' own media): case-blind, with forbidden characters and device names. Answered off
// the calling thread; a folder it cannot look at answers true, the safe side for names.
[[nodiscard]] QCoro::Task<bool> hasDriveNames(QString folder);

// The drive that holds `folder`, looked at on the calling thread: a hung drive holds it, so it runs on
// the file thread, under its hang guard.
DriveInfo probeDrive(const QString& folder);

// The first removable drive mounted for this user (under /media/<user>, /run/media/<user> or
// /Volumes), where a folder picker opens; none when no such drive is mounted. Answered off the calling
// thread.
[[nodiscard]] QCoro::Task<std::optional<QString>> firstRemovableDrive();

} // namespace nv::platform
