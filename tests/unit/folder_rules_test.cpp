/*
 * Checks two decisions on literal paths, with no disk access of its own. compareDrive takes the
 * drive recorded for a folder and the one seen there now, and tells a match from another drive and
 * from an empty mount point. folderRefusal takes a candidate folder and the protected places, and
 * gives the reason it is refused, or an empty text when it may be used. Both tables pin the near
 * misses as well, such as sibling names that share a prefix.
 */
#include "engine/folder_rules.h"

#include <gtest/gtest.h>

using namespace nv::engine;

namespace {

TEST(FolderRules, ADriveIsKnownByItsIdentityAndABareMountPointIsNone) {
    // The first text is where the file system is mounted, the second its identity. A match needs
    // both: STICK2 carries the same identity but is another drive, because its mount point
    // differs.
    const DriveRecord stick{"/media/op/STICK", "uuid:1234-ABCD"};
    const struct {
        const char* name;
        DriveRecord seen;
        // A file system mounted above the recorded path means that nothing is mounted there; one
        // at the path or below it is a drive of its own.
        DriveVerdict verdict;
    } cases[] = {
        {"the same drive", stick, DriveVerdict::Same},
        {"another drive at the same path", {"/media/op/STICK", "uuid:9999-0000"}, DriveVerdict::Other},
        {"the bare mount point on the root file system", {"/", "uuid:root"}, DriveVerdict::NotMounted},
        {"the bare mount point on its parent's", {"/media", "dev:0:40:/media"}, DriveVerdict::NotMounted},
        {"a drive mounted deeper", {"/media/op/STICK/inner", "uuid:5555"}, DriveVerdict::Other},
        {"a sibling's file system", {"/media/op/STICK2", "uuid:1234-ABCD"}, DriveVerdict::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compareDrive(stick, c.seen), c.verdict);
    }
    // A folder recorded on the root file system that a drive is then mounted over is a drive.
    EXPECT_EQ(compareDrive({"/", "uuid:root"}, {"/mnt/usb", "dev:0:52:/mnt/usb"}), DriveVerdict::Other);
}

TEST(FolderRules, HomeSystemSettingsAndOwnDataAreNeverTheMachinesFolder) {
    ProtectedFolders places;
    places.home = "/home/op";
    places.system = {"/etc", "/usr", "/var", "/run"};
    places.userSettings = {"/home/op/.config", "/home/op/.local/share", "/home/op/.cache",
                           "/home/op/.local/state"};
    // This lies inside /home/op/.local/share, which is listed above too, so the narrower reason
    // has to win over the general one.
    places.dataDirectory = "/home/op/.local/share/com.nordvane.link";
    // An exception inside a system folder: /run itself is refused, while /run/media/op/STICK
    // passes.
    places.allowedBelow = {"/run/media"};
    // Paths match by whole components, so /etcetera is not below /etc and /home/opera is not below
    // /home/op. Below the home folder a component that starts with a dot is refused even when
    // unlisted; the dot inside rose.2024 does no harm.
    const struct {
        const char* folder;
        const char* why;
    } cases[] = {
        {"/home/op", "it is the home folder"},
        {"/home/op/", "it is the home folder"},
        {"/", "it is the root folder"},
        {"/etc", "it is a system folder"},
        {"/usr/local/share", "it is a system folder"},
        {"/run", "it is a system folder"},
        {"/home/op/.config", "it holds your settings and program data"},
        {"/home/op/.cache/thumbnails", "it holds your settings and program data"},
        {"/home/op/.local/state", "it holds your settings and program data"},
        {"/home/op/.local/share/com.nordvane.link", "it holds this program's own data"},
        {"/home/op/.local/share/com.nordvane.link/logs", "it holds this program's own data"},
        {"/home/op/Embroidery", ""},
        {"/home/op/.configs", "it holds your settings and program data"},
        {"/home/op/.ssh", "it holds your settings and program data"},
        {"/home/op/.gnupg", "it holds your settings and program data"},
        {"/home/op/.mozilla/firefox", "it holds your settings and program data"},
        {"/home/op/Embroidery/.hidden", "it holds your settings and program data"},
        {"/home/op/Embroidery/.hidden/deeper", "it holds your settings and program data"},
        {"/home/op/Embroidery/rose.2024", ""},
        {"/home/op/Embroidery/..x", "it holds your settings and program data"},
        {"/home/opera/.ssh", ""},
        {"/media/op/STICK/.designs", ""},
        {"/media/op/STICK", ""},
        {"/run/media/op/STICK", ""},
        {"/mnt/usb", ""},
        {"/etcetera", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(folderRefusal(c.folder, places), QString::fromUtf8(c.why));
    }
}

} // namespace
