#pragma once

namespace nv::printing::cups {

// True when cupsServer()'s answer names the scheduler on this machine: its domain socket (a path)
// or the loopback host. A null or any other host name is not certain to be local.
bool isLocalScheduler(const char* server);

} // namespace nv::printing::cups
