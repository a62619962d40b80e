#pragma once

#include <cstdlib>

namespace nv::fuzz {

// A broken promise of the code under test: abort, so libFuzzer keeps the input as a crash.
inline void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace nv::fuzz
