/*
 * Hands the chain to the longest waiter, dequeued before resume() because that may re-enter
 * release().
 */
#include "label_chain.h"

namespace nv::labels {

void LabelChain::release(Queue& queue) {
    if (queue.waiting.empty()) {
        queue.busy = false;
        return;
    }
    const std::coroutine_handle<> next = queue.waiting.front();
    queue.waiting.pop_front();
    next.resume();
}

} // namespace nv::labels
