/*
 * Picks the bytes of a design file by format name, leaving known formats to the design writers.
 * For other names, sampleDesign still makes up some bytes, while requestedSample returns nothing,
 * so its caller can tell that the word was not understood.
 */
#include "sample_design.h"

#include "design_writers/sample_designs.h"

#include <QCryptographicHash>

namespace nv::devcloud {

QByteArray sampleDesign(const QString& filename, const QString& format) {
    // The fallback uses the upper-case format throughout, so "xyz" and "XYZ" give identical bytes
    // for one filename.
    if (const auto known = designs::formatFromName(format))
        return design_writers::sampleDesign(*known, filename);
    // Bytes derived from the name, so that two orders rarely carry the same file.
    return "NVSAMPLE " + format.toUpper().toLatin1() + '\n' +
           QCryptographicHash::hash(filename.toUtf8() + '/' + format.toUpper().toLatin1(),
                                    QCryptographicHash::Sha256);
}

std::optional<QByteArray> requestedSample(const QString& filename, const QString& sample) {
    if (sample.compare(QLatin1String("html"), Qt::CaseInsensitive) == 0)
        return QByteArray(
            "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
            "<body><h1>Not Found</h1><p>The requested file was not found on this server.</p></body>"
            "</html>\n");
    if (const auto known = designs::formatFromName(sample))
        return design_writers::sampleDesign(*known, filename);
    return std::nullopt;
}

} // namespace nv::devcloud
