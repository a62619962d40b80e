#pragma once

#include "designs/read_result.h"

#include <QByteArrayView>

namespace nv::designs {

// Reads a design held in memory, in place; the format is detected from the bytes. Fails with a
// Corrupt error when the bytes are no design the reader knows.
ReadResult readDesign(QByteArrayView bytes, Detail detail = Detail::Records);

// Reads the bytes as `format`, whatever they look like.
ReadResult readDesign(QByteArrayView bytes, Format format, Detail detail = Detail::Records);

} // namespace nv::designs
