/*
 * Runs the development cloud as a child process and steers it over its HTTP control endpoints.
 * start() waits for the line that says the cloud is listening and then resets its state. The
 * operations after that build a small JSON body and go through control(), which sends it with
 * call() and turns a refused or unreadable answer into an exception, so tests need no return
 * codes. call() waits in a nested event loop: it looks synchronous, yet other events of the thread
 * are delivered meanwhile.
 */
#include "devcloud.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <limits>
#include <stdexcept>

namespace nv::test {

namespace {

// Spent separately on the process starting and on its first line, so start() can wait up to about
// twice this long.
constexpr int kStartTimeoutMs = 10000;
constexpr int kCallTimeoutMs = 10000;

// Throws, so a problem with the cloud fails the running GoogleTest case with this message instead
// of letting it go on with empty data.
[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

} // namespace

// No body and an empty body are different: without one, fault() leaves the key out, while an empty
// one is sent as an empty string.
DevCloud::Fault DevCloud::Fault::withStatus(int status, std::optional<QByteArray> body) {
    Fault fault;
    fault.status = status;
    fault.body = std::move(body);
    return fault;
}

DevCloud::Fault DevCloud::Fault::hanging() {
    Fault fault;
    fault.hang = true;
    return fault;
}

// The delay must be above 0, as fault() leaves out zero and negative values.
DevCloud::Fault DevCloud::Fault::delayed(int delayMs) {
    Fault fault;
    fault.delayMs = delayMs;
    return fault;
}

// A cut after 0 bytes is a valid request: fault() tests whether a value is present, not whether it
// is nonzero.
DevCloud::Fault DevCloud::Fault::cutOff(int afterBytes) {
    Fault fault;
    fault.cutAfter = afterBytes;
    return fault;
}

DevCloud::~DevCloud() {
    stop();
}

// Also restarts a running cloud. It throws if the process does not start or its first line is not
// the expected one; extraArgs follow the fixed arguments.
void DevCloud::start(const QStringList& extraArgs) {
    // The port is fixed, so a previous instance has to be gone before a new one can listen.
    stop();
    m_process.setProgram(QStringLiteral(NV_DEVCLOUD_PATH));
    // The open stdin pipe is the cloud's lifeline: should this test process die, the cloud ends too.
    m_process.setArguments(QStringList{QStringLiteral("--port"), QString::number(kPort),
                                       QStringLiteral("--exit-on-stdin-close")} +
                           extraArgs);
    // Its warnings belong in the test's log; stdout carries the "listening" line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(kStartTimeoutMs))
        fail(QStringLiteral("development cloud did not start: ") + m_process.errorString());

    // One deadline for the whole wait: if earlier reads took 3000 ms, the next may take 7000.
    // Output arriving in small pieces cannot stretch it.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!m_process.canReadLine()) {
        const int left = kStartTimeoutMs - int(elapsed.elapsed());
        if (left <= 0 || m_process.state() != QProcess::Running || !m_process.waitForReadyRead(left)) {
            // The wait can also fail because the process ended, although a full line had arrived
            // by then. That line is still read, and the check below judges it.
            if (m_process.canReadLine())
                break;
            // Stopped before throwing, so that a failed start leaves no child process behind.
            stop();
            fail(QStringLiteral("development cloud did not report listening on port %1 "
                                "(is another one still running?)")
                     .arg(kPort));
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("listening on ")) {
        stop();
        fail(QStringLiteral("development cloud said: ") + QString::fromUtf8(line));
    }
    // Needs the cloud to be listening, as it is an HTTP call like the others.
    reset();
}

// Harmless when nothing runs, which lets start(), its error paths and the destructor call it
// without a check. A cloud that ignores the polite request for 5 s is killed.
void DevCloud::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Sends one request and waits for its end. Any HTTP status is handed back, 4xx and 5xx included;
// an exception means no HTTP answer came at all. `status` must not be null.
QByteArray DevCloud::call(const QByteArray& method, const QString& path, const QByteArray& body,
                          int* status) {
    QNetworkRequest request(QUrl(baseUrl() + path));
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Without a timeout a cloud that accepts the request and stays silent would keep loop.exec()
    // from returning.
    request.setTransferTimeout(kCallTimeoutMs);
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkReply* reply = m_network->sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Deletion waits for control to return to an event loop, so the reply can still be read below.
    reply->deleteLater();
    *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A missing status attribute converts to 0, as after a refused connection or a timeout before
    // any answer.
    if (*status == 0)
        fail(QStringLiteral("development cloud: %1 %2: %3")
                 .arg(QString::fromLatin1(method), path, reply->errorString()));
    return reply->readAll();
}

// An object or array is sent as compact JSON, an empty object as "{}"; any other value, such as
// the default, sends no body. Statuses outside 200 to 299 and answers that are not JSON throw.
QJsonValue DevCloud::control(QByteArray method, QString path, QJsonValue body) {
    QByteArray payload;
    if (body.isObject())
        payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    int status = 0;
    const QByteArray answer = call(method, path, payload, &status);
    if (status < 200 || status > 299)
        fail(QStringLiteral("development cloud: %1 %2 answered %3: %4")
                 .arg(QString::fromLatin1(method), path, QString::number(status), QString::fromUtf8(answer)));
    // An empty answer becomes Undefined, which differs from an empty object; looking up a key in
    // it gives Undefined again, not an error.
    if (answer.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("development cloud: %1 %2: not JSON: %3")
                 .arg(QString::fromLatin1(method), path, error.errorString()));
    if (document.isArray())
        return document.array();
    return document.object();
}

void DevCloud::reset() {
    control("POST", QStringLiteral("/control/reset"));
}

QJsonObject DevCloud::state() {
    return control("GET", QStringLiteral("/control/state")).toObject();
}

// A key missing from the answer yields an empty string here, as in pairedDevice(); it does not
// throw.
QString DevCloud::pairingCode() {
    return control("POST", QStringLiteral("/control/pairing-code"))[QStringLiteral("code")].toString();
}

// Without a machine the key is left out and "{}" is sent, whereas bind() sends an explicit null.
QString DevCloud::pairedDevice(std::optional<QString> machineId) {
    QJsonObject body;
    if (machineId)
        body.insert(QStringLiteral("machineId"), *machineId);
    return control("POST", QStringLiteral("/control/device"), body)[QStringLiteral("deviceToken")].toString();
}

QJsonObject DevCloud::addMachine(const QString& name, const QString& format) {
    const QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("format"), format}};
    return control("POST", QStringLiteral("/control/machines"), body)[QStringLiteral("machine")].toObject();
}

// Content travels as base64 because JSON strings cannot hold arbitrary bytes. Empty content leaves
// the key out, so it is the same as giving none.
QJsonObject DevCloud::addOrder(const QString& machineId, const QString& filename, const QByteArray& content,
                               const std::optional<QString>& id) {
    QJsonObject body{{QStringLiteral("machineId"), machineId}, {QStringLiteral("filename"), filename}};
    if (id)
        body.insert(QStringLiteral("id"), *id);
    if (!content.isEmpty())
        body.insert(QStringLiteral("contentBase64"), QString::fromLatin1(content.toBase64()));
    return control("POST", QStringLiteral("/control/orders"), body)[QStringLiteral("item")].toObject();
}

// Uses the same endpoint as addOrder(), but names a sample in place of sending content.
QJsonObject DevCloud::addSampleOrder(const QString& machineId, const QString& filename,
                                     const QString& sample) {
    const QJsonObject body{{QStringLiteral("machineId"), machineId},
                           {QStringLiteral("filename"), filename},
                           {QStringLiteral("sample"), sample}};
    return control("POST", QStringLiteral("/control/orders"), body)[QStringLiteral("item")].toObject();
}

QJsonObject DevCloud::addLabel(const QString& itemId, double widthMm, double heightMm, bool noPdf) {
    const QJsonObject body{{QStringLiteral("itemId"), itemId},
                           {QStringLiteral("widthMm"), widthMm},
                           {QStringLiteral("heightMm"), heightMm},
                           {QStringLiteral("noPdf"), noPdf}};
    return control("POST", QStringLiteral("/control/labels"), body)[QStringLiteral("label")].toObject();
}

// The machineId key is sent in both cases, as null when no machine is given.
void DevCloud::bind(const QString& token, std::optional<QString> machineId) {
    const QJsonObject body{{QStringLiteral("token"), token},
                           {QStringLiteral("machineId"), machineId ? QJsonValue(*machineId) : QJsonValue()}};
    control("POST", QStringLiteral("/control/bind"), body);
}

void DevCloud::revoke(const QString& token) {
    control("POST", QStringLiteral("/control/revoke"), QJsonObject{{QStringLiteral("token"), token}});
}

void DevCloud::settings(const QJsonObject& changes) {
    control("POST", QStringLiteral("/control/settings"), changes);
}

// Sends just the fields that are set, so one fault can combine several, such as a delay and a
// status.
void DevCloud::fault(const QString& path, int count, const Fault& fault) {
    QJsonObject body{{QStringLiteral("path"), path}, {QStringLiteral("count"), count}};
    if (fault.status)
        body.insert(QStringLiteral("status"), *fault.status);
    if (fault.hang)
        body.insert(QStringLiteral("hang"), true);
    if (fault.delayMs > 0)
        body.insert(QStringLiteral("delayMs"), fault.delayMs);
    // The bytes are decoded as UTF-8 on their way into JSON, so a fault body has to be valid UTF-8
    // to arrive unchanged.
    if (fault.body)
        body.insert(QStringLiteral("body"), QString::fromUtf8(*fault.body));
    if (fault.cutAfter)
        body.insert(QStringLiteral("cutAfter"), *fault.cutAfter);
    control("POST", QStringLiteral("/control/faults"), body);
}

void DevCloud::fault(const QString& path, int count, int status) {
    fault(path, count, Fault::withStatus(status));
}

void DevCloud::faultHang(const QString& path, int count) {
    fault(path, count, Fault::hanging());
}

void DevCloud::faultDelay(const QString& path, int count, int delayMs) {
    fault(path, count, Fault::delayed(delayMs));
}

void DevCloud::clearFaults() {
    control("DELETE", QStringLiteral("/control/faults"));
}

// The largest int as count, 2147483647, keeps the fault in force for practical purposes until it
// is cleared. `this->` is needed because the parameter hides the method of the same name.
void DevCloud::faultAll(const Fault& fault) {
    this->fault(QStringLiteral("/api/bridge/*"), std::numeric_limits<int>::max(), fault);
}

QJsonArray DevCloud::requests() {
    return control("GET", QStringLiteral("/control/requests"))[QStringLiteral("requests")].toArray();
}

void DevCloud::clearRequests() {
    control("DELETE", QStringLiteral("/control/requests"));
}

// Notes and date are left out when Undefined, but a JSON null is passed on, so a test can publish
// a release with either a missing or a null field. The two omit flags are sent in all cases.
QJsonObject DevCloud::publishRelease(const Release& release) {
    QJsonObject body{{QStringLiteral("version"), release.version},
                     {QStringLiteral("packageBase64"), QString::fromLatin1(release.package.toBase64())},
                     {QStringLiteral("signature"), release.signature},
                     {QStringLiteral("platform"), release.platform},
                     {QStringLiteral("omitUrl"), release.omitUrl},
                     {QStringLiteral("omitSignature"), release.omitSignature}};
    if (!release.notes.isUndefined())
        body.insert(QStringLiteral("notes"), release.notes);
    if (!release.pubDate.isUndefined())
        body.insert(QStringLiteral("pub_date"), release.pubDate);
    return control("POST", QStringLiteral("/control/update/release"), body)[QStringLiteral("release")]
        .toObject();
}

void DevCloud::withdrawRelease() {
    control("DELETE", QStringLiteral("/control/update/release"));
}

// Reads as 0 when the answer has no download count.
int DevCloud::releaseDownloads() {
    return control("GET", QStringLiteral("/control/update/release"))[QStringLiteral("downloads")].toInt();
}

} // namespace nv::test
