#include "thread_name.h"

#include <pthread.h>

namespace nv::printing {

// macOS names only the calling thread.
void nameCurrentThread(const char* name) {
    pthread_setname_np(name);
}

} // namespace nv::printing
