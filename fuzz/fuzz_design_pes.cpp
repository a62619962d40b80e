// The PES reader and the check of a file for a PES machine, on any bytes.
#include "design_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::fuzzDesignReader(nv::designs::readPes, nv::designs::Format::Pes, data, size);
    return 0;
}
