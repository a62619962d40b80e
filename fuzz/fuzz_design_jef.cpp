// The JEF reader and the check of a file for a JEF machine, on any bytes.
#include "design_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::fuzzDesignReader(nv::designs::readJef, nv::designs::Format::Jef, data, size);
    return 0;
}
