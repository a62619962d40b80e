/*
 * Hands a file's bytes to the reader of its format. The overload without a format detects it from
 * the bytes and then calls the other one, which takes the format as given and does no detection
 * itself.
 */
#include "designs/design_reader.h"

#include "designs/format_detect.h"
#include "designs/format_readers.h"

namespace nv::designs {

ReadResult readDesign(QByteArrayView bytes, Detail detail) {
    const Detection detection = detectFormat(bytes);
    if (!detection.design)
        return corrupt(QStringLiteral("the file is not a design the reader knows"));
    return readDesign(bytes, *detection.design, detail);
}

ReadResult readDesign(QByteArrayView bytes, Format format, Detail detail) {
    switch (format) {
    case Format::Pes:
        return readPes(bytes, detail);
    case Format::Dst:
        return readDst(bytes, detail);
    case Format::Exp:
        return readExp(bytes, detail);
    case Format::Jef:
        return readJef(bytes, detail);
    case Format::Vp3:
        return readVp3(bytes, detail);
    case Format::Xxx:
        return readXxx(bytes, detail);
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // about a format left out above.
    return corrupt(QStringLiteral("the file is not a design the reader knows"));
}

} // namespace nv::designs
