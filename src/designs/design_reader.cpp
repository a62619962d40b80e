#include "designs/design_reader.h"

#include "designs/format_detect.h"
#include "designs/format_readers.h"

namespace nv::designs {

ReadResult readDesign(QByteArrayView bytes) {
    const Detection detection = detectFormat(bytes);
    if (!detection.design)
        return corrupt(QStringLiteral("the file is not a design the reader knows"));
    return readDesign(bytes, *detection.design);
}

ReadResult readDesign(QByteArrayView bytes, Format format) {
    switch (format) {
    case Format::Pes:
        return readPes(bytes);
    case Format::Dst:
        return readDst(bytes);
    case Format::Exp:
        return readExp(bytes);
    case Format::Jef:
        return readJef(bytes);
    case Format::Vp3:
        return readVp3(bytes);
    case Format::Xxx:
        return readXxx(bytes);
    }
    return corrupt(QStringLiteral("the file is not a design the reader knows"));
}

} // namespace nv::designs
