#include "label_chain.h"

namespace nv::labels {

void LabelChain::release() {
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    const std::coroutine_handle<> next = m_waiting.front();
    m_waiting.pop_front();
    next.resume();
}

} // namespace nv::labels
