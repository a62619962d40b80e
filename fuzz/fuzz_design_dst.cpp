// The DST reader and the check of a file for a DST machine, on any bytes.
#include "design_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::fuzzDesignReader(nv::designs::readDst, nv::designs::Format::Dst, data, size);
    return 0;
}
