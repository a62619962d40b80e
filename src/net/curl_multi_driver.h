#pragma once

#include "curl_handles.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>

class QSocketNotifier;

namespace nv::net {

// One libcurl multi handle run by Qt's event loop: a socket notifier for each direction curl wants to
// watch on each of its sockets, one single-shot timer for its time-outs, curl_multi_socket_action on
// every event. Transfers added here share connections and resolved names.
//
// A transfer that ends is taken out of the multi handle at once and its `Finished` is called from the
// event loop (after curl_multi_socket_action returned), never from inside a curl callback.
//
// Nothing here waits for the network. Names are resolved on curl's resolver thread, which signals
// through a socket watched like any other. A transfer that ends during its lookup (removed, cancelled,
// its connect limit reached inside curl_multi_socket_action, or the driver destroyed) does not wait for
// that thread: every transfer added here is marked CURLOPT_QUICK_EXIT, and the thread finishes alone.
// What still runs on the caller's thread is curl's own work on the sockets, which never blocks, and
// libcurl's one-time initialisation with the first driver.
class CurlMultiDriver final : public QObject {
    Q_OBJECT
public:
    // Where a transfer's end is told from. EventLoop: a notifier or the timer, with curl returned and
    // nothing but the event loop below; the callee may destroy the driver. Call: inside add() or the
    // destructor, where the callee must only take note and act later.
    enum class From { EventLoop, Call };
    using Finished = std::function<void(CURLcode result, From from)>;

    explicit CurlMultiDriver(QObject* parent = nullptr);
    // Transfers still running end with CURLE_ABORTED_BY_CALLBACK; the connections close.
    ~CurlMultiDriver() override;

    // Starts `easy`, which must stay alive until `finished` was called or remove() returned. `finished`
    // may be called before this returns, when the transfer fails at once.
    void add(CURL* easy, Finished finished);
    // Stops a running transfer; its `finished` is not called. Never call it from a curl callback.
    void remove(CURL* easy);

    // What the driver holds now: transfers under way, sockets watched, directions enabled.
    int transfers() const { return static_cast<int>(m_transfers.size()); }
    int watchedSockets() const { return static_cast<int>(m_watches.size()); }
    int enabledNotifiers() const;
    bool timerActive() const { return m_timer.isActive(); }

private:
    struct Watch {
        QSocketNotifier* read = nullptr; // children of the driver
        QSocketNotifier* write = nullptr;
    };

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* driver, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* driver);
    void watch(curl_socket_t socket, int what);
    void unwatch(curl_socket_t socket);
    QSocketNotifier* notifier(curl_socket_t socket, bool write);
    void act(curl_socket_t socket, int events, From from);
    void collectFinished(From from);

    ScopedCurlMulti m_multi;
    QTimer m_timer;
    std::map<curl_socket_t, Watch> m_watches;
    std::map<curl_socket_t, Watch> m_parked; // switched off, kept for the socket number's next use
    std::map<CURL*, Finished> m_transfers;
    bool m_acting = false; // inside curl_multi_socket_action
};

} // namespace nv::net
