#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace nv::devcloud {

// A real design file in `format` ("PES", "dst", …: any case) from the design writers, the same for the
// same name and format. A format the writers do not know gets a small stand-in of bytes.
QByteArray sampleDesign(const QString& filename, const QString& format);

// What an order's `sample` asks for: one of the six formats (a design of that format, whatever the
// machine takes) or "html" (the error page a misconfigured server answers). Nothing for other words.
std::optional<QByteArray> requestedSample(const QString& filename, const QString& sample);

} // namespace nv::devcloud
