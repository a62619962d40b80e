#include "sample_design.h"

#include <QCryptographicHash>

namespace nv::devcloud {

QByteArray sampleDesign(const QString& filename, const QString& format) {
    const QString upper = format.toUpper();
    QByteArray design;
    if (upper == QLatin1String("DST")) {
        // Tajima files open with a 512-byte text header padded with spaces.
        design = "LA:" + filename.left(16).toLatin1().leftJustified(16, ' ') + "\rST:     400\rCO:  0\r";
        design = design.leftJustified(512, ' ');
    } else if (upper == QLatin1String("PES")) {
        design = "#PES0001";
    } else {
        design = "NVSAMPLE " + upper.toLatin1() + '\n';
    }
    // Stitch bytes derived from the name, so that two orders rarely carry the same file.
    QByteArray seed =
        QCryptographicHash::hash(filename.toUtf8() + '/' + upper.toLatin1(), QCryptographicHash::Sha256);
    for (int i = 0; i < 12; ++i) {
        design += seed;
        seed = QCryptographicHash::hash(seed, QCryptographicHash::Sha256);
    }
    return design;
}

} // namespace nv::devcloud
