#pragma once

#include <QObject>

#include <exception>
#include <memory>

namespace nv::async {

// The listening side of an abort: a request watches it and cancels itself when it fires.
class AbortSignal final : public QObject {
    Q_OBJECT
public:
    bool aborted() const { return static_cast<bool>(m_reason); }
    // Why it was aborted (the error a waiting caller should see); null while not aborted.
    std::exception_ptr reason() const { return m_reason; }

signals:
    void abortRequested();

private:
    friend class AbortController;
    std::exception_ptr m_reason;
};

// The owning side: whoever started a request aborts it with a reason. The first abort wins.
class AbortController {
public:
    AbortController()
        : m_signal(std::make_shared<AbortSignal>()) {}

    const std::shared_ptr<AbortSignal>& signal() const { return m_signal; }
    bool aborted() const { return m_signal->aborted(); }

    void abort(std::exception_ptr reason) {
        if (m_signal->aborted() || !reason)
            return;
        m_signal->m_reason = std::move(reason);
        emit m_signal->abortRequested();
    }

private:
    std::shared_ptr<AbortSignal> m_signal;
};

} // namespace nv::async
