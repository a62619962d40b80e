#pragma once

#include <QByteArray>
#include <QString>

namespace nv::devcloud {

// A small stand-in for an embroidery design file: a header in the style of the machine's format and a
// few hundred stitch bytes, the same for the same name and format.
QByteArray sampleDesign(const QString& filename, const QString& format);

} // namespace nv::devcloud
