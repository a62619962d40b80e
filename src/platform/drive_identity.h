#pragma once

#include <QStorageInfo>
#include <QString>

namespace nv::platform {

// The identity of the mounted file system `storage` that survives unmounting and mounting again:
// "uuid:<UUID>" where the system gives one, else "dev:<major>:<minor>:<mount root>"; empty when its
// mount root cannot be looked at. Each system has a file of its own (drive_probe_linux.cpp,
// drive_probe_mac.cpp).
QString driveIdentity(const QStorageInfo& storage);

// The device number and mount root, for a file system the system gives no UUID.
QString deviceIdentity(const QString& mountRoot, unsigned int major, unsigned int minor);

} // namespace nv::platform
