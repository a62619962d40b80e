// Bridge answers as the normalisers read them: any JSON the native side or the cloud may send, and
// the label size headers of a label download.
#include "engine/normalizers.h"
#include "require.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

using namespace nv::engine;

using nv::fuzz::require;

namespace {

void normalizeAll(const QJsonValue& value) {
    static const QStringList printerStates{"ready", "printing",  "paused", "offline",
                                           "error", "not_found", "unknown"};
    static const QStringList jobStates{"pending", "printing", "completed", "failed", "unknown"};
    // Every state read has one of the texts the cloud knows, and that text reads back as the state.
    const PrinterState state = normalizePrinterState(value);
    require(printerStates.contains(toText(state)) && printerStateFromText(toText(state)) == state);
    require(jobStates.contains(normalizeJobState(value)));
    const PrinterStatus status = normalizePrinterStatus(value, QStringLiteral("fallback"));
    require(printerStates.contains(toText(status.state)) && !status.name.isEmpty());
    for (const PrinterEntry& entry : normalizePrinterList(value))
        require(!entry.name.isEmpty());
    (void)normalizeLabelMode(value);
    if (const auto machine = normalizeBoundMachine(value))
        require(!machine->id.isEmpty() && !machine->format.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // Wrapped in a list so that a bare text or number reaches the normalisers too.
    const QJsonArray values = QJsonDocument::fromJson('[' + input + ']').array();
    for (const QJsonValue value : values) {
        normalizeAll(value);
        for (const QJsonValue member : value.toObject())
            normalizeAll(member);
    }

    // The two header values, as the download's headers would carry them: split at the first newline.
    const qsizetype split = input.indexOf('\n');
    const auto width = split < 0 ? std::optional<QByteArray>() : input.left(split);
    const auto height = split < 0 ? std::optional<QByteArray>(input) : input.mid(split + 1);
    if (const auto labelSize = labelSizeFromHeaders(width, height))
        require(labelSize->width >= 10 && labelSize->width <= 200 && labelSize->height >= 10 &&
                labelSize->height <= 200);
    return 0;
}
