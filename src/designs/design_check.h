#pragma once

#include "designs/design.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace nv::designs {

// What the program keeps about a design that went to the machine.
struct DesignSummary {
    Format format = Format::Pes;
    double widthMm = 0;
    double heightMm = 0;
    qsizetype stitches = 0; // records of kind Stitch
    int colours = 0;
    std::vector<Rgb> threads; // one per colour
    QString sha256;           // of the file's bytes, lower-case hex
    friend bool operator==(const DesignSummary&, const DesignSummary&) = default;
};

DesignSummary summarize(const Design& design, QByteArrayView bytes);

// "120 × 85 mm · 12,345 stitches · 6 colours"
QString summaryLine(const DesignSummary& summary);

// Keys format, widthMm, heightMm, stitches, colours, threads ("#rrggbb" each), sha256.
QJsonObject summaryToJson(const DesignSummary& summary);
std::optional<DesignSummary> summaryFromJson(const QJsonObject& json);

struct DesignVerdict {
    enum class Kind {
        Ok,           // the machine's format, read to the end: `summary` is set
        Refused,      // must not reach the machine: `text` is the row's text
        WrittenUnread // written anyway, the reader could not follow it: `text` is the reason to log
    };
    Kind kind = Kind::Ok;
    std::optional<DesignSummary> summary;
    QString text;
};

// Whether `bytes`, named `fileName`, may go to a machine that takes `machineFormat` ("pes", "dst",
// "exp", "jef", "vp3", "xxx", as the cloud sends it). Refused: only bytes that are positively
// something else (empty, text, HTML, XML, JSON, ZIP, PDF, an image), another design format, a name
// ending in another of the formats, or a design of the machine's format cut short (its header claims
// more stitch data than it holds) or damaged as far as its header shows (past the design's limits,
// offsets pointing back into the header). Written unread: a design of the machine's format the reader cannot
// follow to its end (no end record, no thumbnail, a version or block it does not know, a count that
// disagrees with the header), bytes it does not recognise at all, and formats it does not read.
// Bounded work: text is told from a prefix, the rest from the bytes in place, with nothing allocated
// in proportion to the file.
DesignVerdict checkDesign(QByteArrayView bytes, QStringView machineFormat, QStringView fileName);

} // namespace nv::designs
