#include "drive_identity.h"

#include <QFile>

#include <CoreFoundation/CoreFoundation.h>
#include <DiskArbitration/DiskArbitration.h>

#include <memory>
#include <type_traits>

#include <sys/stat.h>
#include <sys/types.h>

namespace nv::platform {

namespace {

// Core Foundation objects of the Create and Copy functions, released once.
struct CfRelease {
    void operator()(CFTypeRef object) const { CFRelease(object); }
};
template <typename Ref>
using CfOwned = std::unique_ptr<std::remove_pointer_t<Ref>, CfRelease>;

// The volume's UUID as Disk Arbitration describes the volume mounted at `mountRoot`. Device numbers
// are handed out anew each time a drive is attached, so they cannot tell a drive that comes back.
QString volumeUuid(const QString& mountRoot) {
    const CfOwned<DASessionRef> session(DASessionCreate(kCFAllocatorDefault));
    if (!session)
        return {};
    const QByteArray path = QFile::encodeName(mountRoot);
    const CfOwned<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.constData()), path.size(), true));
    if (!url)
        return {};
    const CfOwned<DADiskRef> disk(DADiskCreateFromVolumePath(kCFAllocatorDefault, session.get(), url.get()));
    if (!disk)
        return {};
    const CfOwned<CFDictionaryRef> description(DADiskCopyDescription(disk.get()));
    if (!description)
        return {};
    // Owned by the description.
    const CFTypeRef uuid = CFDictionaryGetValue(description.get(), kDADiskDescriptionVolumeUUIDKey);
    if (!uuid || CFGetTypeID(uuid) != CFUUIDGetTypeID())
        return {};
    const CfOwned<CFStringRef> text(CFUUIDCreateString(kCFAllocatorDefault, static_cast<CFUUIDRef>(uuid)));
    return text ? QString::fromCFString(text.get()) : QString();
}

} // namespace

QString driveIdentity(const QStorageInfo& storage) {
    if (const QString uuid = volumeUuid(storage.rootPath()); !uuid.isEmpty())
        return QStringLiteral("uuid:") + uuid;
    struct stat st {};
    if (::stat(QFile::encodeName(storage.rootPath()).constData(), &st) != 0)
        return {};
    return deviceIdentity(storage.rootPath(), static_cast<unsigned int>(major(st.st_dev)),
                          static_cast<unsigned int>(minor(st.st_dev)));
}

} // namespace nv::platform
