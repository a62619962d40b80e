#pragma once

#include "designs/read_result.h"

#include <QByteArrayView>

namespace nv::designs {

// One reader per format. Each reads the bytes in place as its format and fails with a text when they
// are not, or with an Unsupported error when they are but use something it does not follow.
ReadResult readPes(QByteArrayView bytes);
ReadResult readDst(QByteArrayView bytes);
ReadResult readExp(QByteArrayView bytes);
ReadResult readJef(QByteArrayView bytes);
ReadResult readVp3(QByteArrayView bytes);
ReadResult readXxx(QByteArrayView bytes);

} // namespace nv::designs
