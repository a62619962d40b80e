#pragma once

// Text crossing into and out of libcups, and the number syntax of spooler attributes.

#include <nv/result.h>

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace nv::printing::cups {

// libcups text as UTF-8, invalid sequences replaced by U+FFFD; null reads as empty.
QString fromCups(const char* text);

// NUL-terminated UTF-8 for libcups. A text with a NUL byte would be cut short there, so it fails
// with "invalid name: " and the text in quoted form.
Result<QByteArray> toCups(const QString& text);

// The text between double quotes, with backslash escapes for quotes, backslashes and control
// characters, so that an error message shows exactly what was given.
QString quoted(const QString& text);

// Decimal numbers as spooler attributes and job ids carry them: white space around is ignored, an
// optional leading sign ("+" only for the unsigned form), ASCII digits, no overflow.
std::optional<qint32> parseInt32(QStringView text);
std::optional<quint32> parseUint32(QStringView text);

} // namespace nv::printing::cups
