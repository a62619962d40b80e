#include "curl_multi_driver.h"

#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace nv::net {

namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be initialised");
    });
}

} // namespace

CurlMultiDriver::CurlMultiDriver(QObject* parent)
    : QObject(parent) {
    initialiseCurlOnce();
    m_multi.reset(curl_multi_init());
    if (!m_multi)
        throw std::runtime_error("libcurl could not make a multi handle");
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETFUNCTION, &CurlMultiDriver::onSocket);
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERFUNCTION, &CurlMultiDriver::onTimer);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERDATA, this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0, From::EventLoop); });
}

CurlMultiDriver::~CurlMultiDriver() {
    std::vector<Finished> ended;
    for (auto& [easy, finished] : m_transfers) {
        curl_multi_remove_handle(m_multi.get(), easy);
        ended.push_back(std::move(finished));
    }
    m_transfers.clear();
    for (const Finished& finished : ended)
        finished(CURLE_ABORTED_BY_CALLBACK, From::Call);
    // No notifier may watch the sockets curl closes now (the notifiers go with this object's children),
    // nor any callback reach this object.
    for (auto& [socket, watch] : m_watches)
        for (QSocketNotifier* notifier : {watch.read, watch.write})
            if (notifier)
                notifier->setEnabled(false);
    m_watches.clear();
    m_parked.clear();
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERFUNCTION, nullptr);
    m_timer.stop();
    m_multi.reset();
}

void CurlMultiDriver::add(CURL* easy, Finished finished) {
    // A transfer that ends while its name is still being looked up leaves curl's resolver thread to
    // finish on its own; without this, curl would wait for that thread here, as long as the name
    // server takes to answer or give up.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    m_transfers[easy] = std::move(finished);
    if (const CURLMcode code = curl_multi_add_handle(m_multi.get(), easy); code != CURLM_OK) {
        m_transfers.erase(easy);
        throw std::runtime_error(curl_multi_strerror(code));
    }
    // curl has asked for a time-out of 0 through onTimer. Acting on it now sends the request in this
    // turn of the event loop rather than the next; from inside curl (a progress listener that starts a
    // request) the timer does it.
    if (!m_acting)
        act(CURL_SOCKET_TIMEOUT, 0, From::Call);
}

void CurlMultiDriver::remove(CURL* easy) {
    if (m_transfers.erase(easy) > 0)
        curl_multi_remove_handle(m_multi.get(), easy);
}

int CurlMultiDriver::enabledNotifiers() const {
    int enabled = 0;
    for (const auto& [socket, watch] : m_watches)
        enabled += (watch.read && watch.read->isEnabled()) + (watch.write && watch.write->isEnabled());
    return enabled;
}

int CurlMultiDriver::onSocket(CURL*, curl_socket_t socket, int what, void* driver, void*) {
    auto* self = static_cast<CurlMultiDriver*>(driver);
    if (what == CURL_POLL_REMOVE)
        self->unwatch(socket);
    else
        self->watch(socket, what);
    return 0;
}

int CurlMultiDriver::onTimer(CURLM*, long timeoutMs, void* driver) {
    auto* self = static_cast<CurlMultiDriver*>(driver);
    // Never act from inside curl: even a time-out of 0 goes through the event loop.
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(static_cast<int>(std::min<long>(timeoutMs, std::numeric_limits<int>::max())));
    return 0;
}

QSocketNotifier* CurlMultiDriver::notifier(curl_socket_t socket, bool write) {
    Watch& watch = m_watches[socket];
    QSocketNotifier*& slot = write ? watch.write : watch.read;
    if (!slot) {
        slot = new QSocketNotifier(socket, write ? QSocketNotifier::Write : QSocketNotifier::Read, this);
        slot->setEnabled(false);
        const int events = write ? CURL_CSELECT_OUT : CURL_CSELECT_IN;
        connect(slot, &QSocketNotifier::activated, this,
                [this, socket, events] { act(socket, events, From::EventLoop); });
    }
    return slot;
}

void CurlMultiDriver::watch(curl_socket_t socket, int what) {
    if (!m_watches.contains(socket))
        if (auto parked = m_parked.extract(socket))
            m_watches.insert(std::move(parked));
    // Each direction follows exactly what curl asks for now; one it no longer wants is switched off.
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    const auto found = m_watches.find(socket);
    if (wantRead)
        notifier(socket, false)->setEnabled(true);
    else if (found != m_watches.end() && found->second.read)
        found->second.read->setEnabled(false);
    if (wantWrite)
        notifier(socket, true)->setEnabled(true);
    else if (found != m_watches.end() && found->second.write)
        found->second.write->setEnabled(false);
}

void CurlMultiDriver::unwatch(curl_socket_t socket) {
    const auto found = m_watches.find(socket);
    if (found == m_watches.end())
        return;
    // curl closes the socket right after this, or keeps it idle for the next request. Disabled, the
    // notifiers watch nothing, so a number that comes back for a new socket is watched afresh. They
    // are kept for that number rather than deleted: a kept-alive connection is let go and taken up
    // again at every request, and one of them may be the very notifier whose activation led here.
    for (QSocketNotifier* notifier : {found->second.read, found->second.write})
        if (notifier)
            notifier->setEnabled(false);
    m_parked.insert(m_watches.extract(found));
}

void CurlMultiDriver::act(curl_socket_t socket, int events, From from) {
    int running = 0;
    m_acting = true;
    curl_multi_socket_action(m_multi.get(), socket, events, &running);
    m_acting = false;
    collectFinished(from);
}

void CurlMultiDriver::collectFinished(From from) {
    // A transfer's owner may destroy the driver from its Finished; then nothing more is read here.
    const QPointer<CurlMultiDriver> alive(this);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        const auto found = m_transfers.find(easy);
        if (found == m_transfers.end())
            continue;
        Finished finished = std::move(found->second);
        m_transfers.erase(found);
        curl_multi_remove_handle(m_multi.get(), easy);
        finished(result, from);
        if (!alive)
            return;
    }
}

} // namespace nv::net
