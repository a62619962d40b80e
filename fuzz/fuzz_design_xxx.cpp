// The XXX reader and the check of a file for a XXX machine, on any bytes.
#include "design_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::fuzzDesignReader(nv::designs::readXxx, nv::designs::Format::Xxx, data, size);
    return 0;
}
