// The VP3 reader and the check of a file for a VP3 machine, on any bytes.
#include "design_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::fuzzDesignReader(nv::designs::readVp3, nv::designs::Format::Vp3, data, size);
    return 0;
}
