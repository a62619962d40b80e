#pragma once

#include "designs/design.h"

#include <QString>

#include <utility>
#include <variant>

namespace nv::designs {

enum class ReadErrorKind {
    Corrupt,    // not this format, or damaged past reading
    EndsEarly,  // this format, but the bytes end before the stitch data its header claims: cut short
    Unsupported // this format, but a version, block or layout the reader does not follow to the end
};

// How much of a design to keep: every record, or only the figures of its summary (stitch count,
// extents, colours), which needs no memory in proportion to the file.
enum class Detail { Records, Summary };

struct ReadError {
    ReadErrorKind kind = ReadErrorKind::Corrupt;
    QString text;
};

inline ReadError corrupt(QString text) {
    return {ReadErrorKind::Corrupt, std::move(text)};
}
inline ReadError endsEarly(QString text) {
    return {ReadErrorKind::EndsEarly, std::move(text)};
}
inline ReadError unsupported(QString text) {
    return {ReadErrorKind::Unsupported, std::move(text)};
}

// A design or the reason it could not be read.
class [[nodiscard]] ReadResult {
public:
    ReadResult(Design design)
        : m_state(std::move(design)) {}
    ReadResult(ReadError error)
        : m_state(std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const Design& design() const& { return std::get<0>(m_state); }
    Design&& design() && { return std::get<0>(std::move(m_state)); }
    const ReadError& error() const { return std::get<1>(m_state); }

private:
    std::variant<Design, ReadError> m_state;
};

} // namespace nv::designs
