#include "quit_signals.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <cstddef>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace nv::host {

namespace {

// The write end for the handler; a signal handler can reach nothing but a plain global.
volatile std::sig_atomic_t g_writeEnd = -1;

extern "C" void onQuitSignal(int) {
    const char byte = 1;
    // Nothing to do when the pipe is full: a quit is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
}

// A file descriptor as std::unique_ptr's handle, so the pipe's ends close themselves.
struct FdHandle {
    int fd = -1;
    FdHandle(std::nullptr_t = nullptr) {}
    explicit FdHandle(int value)
        : fd(value) {}
    explicit operator bool() const { return fd >= 0; }
    friend bool operator==(FdHandle, FdHandle) = default;
};
struct FdCloser {
    using pointer = FdHandle;
    void operator()(FdHandle handle) const { ::close(handle.fd); }
};
using Fd = std::unique_ptr<FdHandle, FdCloser>;

} // namespace

struct QuitSignals::Pipe {
    Fd read;
    Fd write;
    std::array<struct sigaction, 2> previous{};
};

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , m_pipe(std::make_unique<Pipe>())
    , m_quit(std::move(quit)) {
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends.data()) != 0)
        return; // without the pipe the signals keep their default effect
    m_pipe->read = Fd(FdHandle(ends[0]));
    m_pipe->write = Fd(FdHandle(ends[1]));
    g_writeEnd = ends[1];

    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        std::array<char, 16> drained{};
        while (::read(m_pipe->read.get().fd, drained.data(), drained.size()) > 0) {
        }
        m_quit();
    });

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &m_pipe->previous[0]);
    ::sigaction(SIGINT, &action, &m_pipe->previous[1]);
}

QuitSignals::~QuitSignals() {
    if (!m_pipe->write)
        return;
    ::sigaction(SIGTERM, &m_pipe->previous[0], nullptr);
    ::sigaction(SIGINT, &m_pipe->previous[1], nullptr);
    g_writeEnd = -1;
}

} // namespace nv::host
