/*
 * Names the calling thread; Linux refuses names longer than 15 characters.
 */
#include "thread_name.h"

#include <pthread.h>

namespace nv::printing {

void nameCurrentThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

} // namespace nv::printing
