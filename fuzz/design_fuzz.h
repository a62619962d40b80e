#pragma once

#include "designs/design_check.h"
#include "designs/format_readers.h"
#include "require.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace nv::fuzz {

// One reader on any bytes: it answers a design within the limits, ending with End, or a failure with a
// text; checking the bytes for a machine of the reader's format answers a verdict with a text or a
// summary, never both.
inline void fuzzDesignReader(designs::ReadResult (*reader)(QByteArrayView, designs::Detail),
                             designs::Format format, const std::uint8_t* data, std::size_t size) {
    using namespace nv::designs;
    const QByteArrayView input(data, static_cast<qsizetype>(size));
    const ReadResult read = reader(input, Detail::Records);
    if (read.ok()) {
        const Design& design = read.design();
        require(design.format == format);
        require(!design.records.empty() && design.records.back().kind == StitchKind::End);
        require(static_cast<qsizetype>(design.records.size()) <= kMaxRecords + 1);
        require(design.colourCount() >= 1 && design.colourCount() <= kMaxColours);
        // The figures kept while reading are those of the records, and a summary alone finds the same.
        require(design.stitchCount == countStitches(design.records));
        const Extents extents = extentsOf(design.records);
        require(extents.widthMm == design.extents.widthMm && extents.heightMm == design.extents.heightMm);
        const ReadResult summary = reader(input, Detail::Summary);
        require(summary.ok() && summary.design().records.empty());
        require(summary.design().stitchCount == design.stitchCount);
        require(summary.design().threads == design.threads);
        require(std::isfinite(extents.widthMm) && extents.widthMm >= 0);
        require(std::isfinite(extents.heightMm) && extents.heightMm >= 0);
    } else {
        require(!read.error().text.isEmpty());
    }

    const QString machine = formatName(format).toLower();
    const DesignVerdict verdict = checkDesign(input, machine, QStringLiteral("design.") + machine);
    require((verdict.kind == DesignVerdict::Kind::Ok) == verdict.summary.has_value());
    require(verdict.kind == DesignVerdict::Kind::Ok || !verdict.text.isEmpty());
}

} // namespace nv::fuzz
