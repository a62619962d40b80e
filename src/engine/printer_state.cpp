/*
 * Converts printer states to text and back through one table, which keeps the two directions in
 * step. A state without a row there would be written as "unknown".
 */
#include "printer_state.h"

#include <array>
#include <utility>

namespace nv::engine {

namespace {

constexpr std::array<std::pair<PrinterState, const char16_t*>, 7> kTexts{{
    {PrinterState::Ready, u"ready"},
    {PrinterState::Printing, u"printing"},
    {PrinterState::Paused, u"paused"},
    {PrinterState::Offline, u"offline"},
    {PrinterState::Error, u"error"},
    {PrinterState::NotFound, u"not_found"},
    {PrinterState::Unknown, u"unknown"},
}};

} // namespace

QString toText(PrinterState state) {
    for (const auto& [known, text] : kTexts)
        if (known == state)
            return QString::fromUtf16(text);
    return QStringLiteral("unknown");
}

// Compares exactly, so "Ready" gives Unknown.
PrinterState printerStateFromText(QStringView text) {
    for (const auto& [state, known] : kTexts)
        if (text == QStringView(known))
            return state;
    return PrinterState::Unknown;
}

} // namespace nv::engine
