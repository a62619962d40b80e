#pragma once

#include "designs/design.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace nv::design_writers {

using designs::Format;
using designs::Rgb;
using designs::StitchKind;
using designs::StitchRecord;

// What to write: records at absolute positions as the readers give them (y downwards, 0.1 mm), ending
// with End, and one thread per colour block.
struct DesignPlan {
    QString label; // the name some formats carry in their header
    std::vector<StitchRecord> records;
    std::vector<Rgb> threads;
};

// A valid file of `format`. Moves longer than the format's longest step are split into jumps; a
// format's palette takes the chart colour nearest each thread; DST and EXP carry no colours.
QByteArray writeDesign(Format format, const DesignPlan& plan);

QByteArray writePes(const DesignPlan& plan);
QByteArray writeDst(const DesignPlan& plan);
QByteArray writeExp(const DesignPlan& plan);
QByteArray writeJef(const DesignPlan& plan);
QByteArray writeVp3(const DesignPlan& plan);
QByteArray writeXxx(const DesignPlan& plan);

} // namespace nv::design_writers
