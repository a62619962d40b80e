#pragma once

#include <QString>

namespace nv::platform {

// The program's per-user data folder: the platform's generic data location joined with the
// application identifier. Not created here; the services that write into it create it.
QString dataDirectory();

} // namespace nv::platform
