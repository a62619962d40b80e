#pragma once

namespace nv::printing {

// Names the calling thread as the system's tools (ps, debuggers, crash reports) show it.
void nameCurrentThread(const char* name);

} // namespace nv::printing
