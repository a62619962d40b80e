#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace nv {

// What the caller may need to act on beyond the text.
enum class FailureKind {
    Plain,
    NotResponding, // the operation did not finish in time and may still complete later
};

// A failure travels as one plain text: it is what the user or the page sees.
struct Failure {
    QString text;
    FailureKind kind = FailureKind::Plain;
};

// A value or one failure text. Used wherever the native side answers the page.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure)
        : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(m_state); }
    T& value() & { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const QString& error() const { return std::get<1>(m_state).text; }
    FailureKind errorKind() const { return std::get<1>(m_state).kind; }

private:
    std::variant<T, Failure> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure)
        : m_failed(true)
        , m_error(std::move(failure.text))
        , m_kind(failure.kind) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return m_error; }
    FailureKind errorKind() const { return m_kind; }

private:
    bool m_failed = false;
    QString m_error;
    FailureKind m_kind = FailureKind::Plain;
};

inline Failure fail(QString text, FailureKind kind = FailureKind::Plain) {
    return Failure{std::move(text), kind};
}

} // namespace nv
