#pragma once

#include "designs/design.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace nv::designs {

// Kinds of file that are positively not a design.
enum class ForeignType { Empty, Text, Html, Xml, Json, Zip, Pdf, Png, Jpeg, Gif, Bmp };

// What some bytes are, judged from their content alone (never from a name). At most one of the two is
// set; neither means the bytes are not recognisable as anything known.
struct Detection {
    std::optional<Format> design;
    std::optional<ForeignType> foreign;
};

// Text, markup and JSON are told from the first kTextPrefix bytes; the formats without a signature
// (JEF, XXX, EXP) from their structure, walked over in place.
inline constexpr qsizetype kTextPrefix = 64 * 1024;

Detection detectFormat(QByteArrayView bytes);

// "an HTML page", "a ZIP archive", … as it follows "the file is".
QString foreignTypeText(ForeignType type);

} // namespace nv::designs
