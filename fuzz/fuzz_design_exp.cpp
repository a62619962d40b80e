// The EXP reader and the check of a file for a EXP machine, on any bytes.
#include "design_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::fuzzDesignReader(nv::designs::readExp, nv::designs::Format::Exp, data, size);
    return 0;
}
