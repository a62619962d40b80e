#pragma once

#include "designs/read_result.h"

#include <QByteArrayView>

namespace nv::designs {

// One reader per format. Each reads the bytes in place as its format and fails with a text when they
// are not, or with an Unsupported error when they are but use something it does not follow.
ReadResult readPes(QByteArrayView bytes, Detail detail = Detail::Records);
ReadResult readDst(QByteArrayView bytes, Detail detail = Detail::Records);
ReadResult readExp(QByteArrayView bytes, Detail detail = Detail::Records);
ReadResult readJef(QByteArrayView bytes, Detail detail = Detail::Records);
ReadResult readVp3(QByteArrayView bytes, Detail detail = Detail::Records);
ReadResult readXxx(QByteArrayView bytes, Detail detail = Detail::Records);

} // namespace nv::designs
