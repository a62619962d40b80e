#pragma once

#include <QByteArray>

namespace nv::platform {
class SystemInfo;
}

namespace nv::net {

// "NordvaneLink/<version> (<os> <os version>; <arch>)", with what is unknown left out and every
// character a header cannot carry, or that would break the parentheses, dropped.
QByteArray userAgent(const platform::SystemInfo& system);

} // namespace nv::net
