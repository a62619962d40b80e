/*
 * Writes a plan as a bare stream of signed two-byte steps and commands led by 0x80; the label and
 * thread colours are not stored.
 */
#include "design_writers/byte_writer.h"
#include "design_writers/relative_moves.h"

namespace nv::design_writers {

QByteArray writeExp(const DesignPlan& plan) {
    ByteWriter out;
    // Steps stop at 127 because -128 would be the byte 0x80, which leads the commands.
    for (const RelativeMove& move : relativeMoves(plan.records, {127, 127})) {
        switch (move.kind) {
        case StitchKind::Stitch:
            out.u8(move.dx);
            out.u8(-move.dy);
            break;
        case StitchKind::Jump:
            out.raw(QByteArrayView("\x80\x04", 2));
            out.u8(move.dx);
            out.u8(-move.dy);
            break;
        case StitchKind::Trim:
            out.raw(QByteArrayView("\x80\x80\x07\x00", 4));
            break;
        case StitchKind::ColorChange:
            out.raw(QByteArrayView("\x80\x01\x00\x00", 4));
            break;
        // End adds no bytes; the data just stops.
        case StitchKind::End:
            break;
        }
    }
    return out.bytes();
}

} // namespace nv::design_writers
