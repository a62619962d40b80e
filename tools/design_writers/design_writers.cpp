/*
 * Hands a plan to the writer of the chosen format and returns that writer's bytes unchanged.
 */
#include "design_writers/design_writers.h"

namespace nv::design_writers {

QByteArray writeDesign(Format format, const DesignPlan& plan) {
    switch (format) {
    case Format::Pes:
        return writePes(plan);
    case Format::Dst:
        return writeDst(plan);
    case Format::Exp:
        return writeExp(plan);
    case Format::Jef:
        return writeJef(plan);
    case Format::Vp3:
        return writeVp3(plan);
    case Format::Xxx:
        return writeXxx(plan);
    }
    // Reached only by a value that is none of the listed formats, which gives an empty array.
    return {};
}

} // namespace nv::design_writers
