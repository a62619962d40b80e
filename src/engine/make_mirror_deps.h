#pragma once

#include "mirror_deps.h"
#include "types.h"

namespace nv::engine {

class BridgeClient;
class ConfigStore;
class NativeCommandClient;

// The mirroring's dependencies for the configuration's folder (`targetDir` must be set) and machine
// format; nothing is remembered between passes (collisions, unread files). A file name
// is used only as one path component inside the folder: a name that could leave it, or that the
// file writer uses for its own hidden temporary files (".nordvane-…"), is refused without calling
// any command. The clients and the store must outlive the returned set.
MirrorDeps makeMirrorDeps(BridgeClient& client, NativeCommandClient& native, ConfigStore& store,
                          ConfigPtr config);

// Joins a file name to a folder with the folder's own separator ("\" when it holds one, else "/").
QString joinFolder(const QString& folder, const QString& name);

// Why `name` may not be used as a file name inside the folder; empty when it may.
QString refusedFileName(const QString& name);

} // namespace nv::engine
