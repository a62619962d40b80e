#include "program_under_test.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sched.h>
#include <sys/mount.h>

namespace nv::e2e {

namespace {

// Also bounds the wait after a kill or terminate, and a bridgePost transfer.
constexpr int kStartTimeoutMs = 10000;
constexpr int kCommandTimeoutMs = 120000;

// Throws because gtest's ASSERT macros need a void function, and this is called from constructors
// and from functions that return values.
[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

} // namespace

ProgramUnderTest::ProgramUnderTest() {
    if (!m_home.isValid())
        fail(QStringLiteral("no temporary home"));
    QDir home(m_home.path());
    for (const char* sub : {"data", "config", "cache", "runtime", "machine-disk"})
        home.mkpath(QString::fromLatin1(sub));
    // Owner-only access (0700) is what the XDG base directory specification demands of a runtime
    // directory.
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Ends the child before the members, the temporary home among them, are destroyed.
ProgramUnderTest::~ProgramUnderTest() {
    if (running())
        kill();
}

QString ProgramUnderTest::builtProgram() {
    return QStringLiteral(NV_PROGRAM_PATH);
}

QString ProgramUnderTest::dataDir() const {
    return m_home.filePath(QStringLiteral("data/com.nordvane.link"));
}

QString ProgramUnderTest::storePath() const {
    return dataDir() + QStringLiteral("/config.json");
}

QString ProgramUnderTest::tokenPath() const {
    return dataDir() + QStringLiteral("/device-token");
}

QString ProgramUnderTest::folder() const {
    return m_home.filePath(QStringLiteral("machine-disk"));
}

// Replaces the whole file. The constructor makes only "data", so the program's own directory below
// it is created here; a short write counts as a failure.
void ProgramUnderTest::writeStore(const QByteArray& bytes) {
    QDir().mkpath(dataDir());
    QFile file(storePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write the store file"));
}

void ProgramUnderTest::writeStore(const QJsonObject& config) {
    writeStore(QJsonDocument(config).toJson());
}

// A missing, unreadable or unparsable file gives an empty object, so an empty result alone does
// not prove that the store is sound.
QJsonObject ProgramUnderTest::store() const {
    QFile file(storePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Two layouts are read. If "drive:<folder>" names id "d1" and "manifests:<folder>" has a "d1"
// entry, that entry is the manifest; with no id or no such entry, the flat "manifest:<folder>" is
// used.
QJsonObject ProgramUnderTest::manifest() const {
    const QJsonObject data = store();
    const QString drive = data.value(QStringLiteral("drive:") + folder()).toObject().value(u"id").toString();
    const QJsonObject byDrive = data.value(QStringLiteral("manifests:") + folder()).toObject();
    return byDrive.contains(drive) ? byDrive.value(drive).toObject()
                                   : data.value(QStringLiteral("manifest:") + folder()).toObject();
}

QJsonObject ProgramUnderTest::inFlight() const {
    return store().value(QStringLiteral("inFlightLabels")).toObject();
}

// Starts from the test's own environment, then redirects or removes what would lead the program to
// the user's files, desktop session or spooler.
QProcessEnvironment ProgramUnderTest::environment(const QString& cupsServer) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QDir home(m_home.path());
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    // Headless runs must do without a platform setting, so even an inherited one is dropped.
    if (m_headless)
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    else
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("cache")));
    // Without a server given, an inherited CUPS_SERVER must not slip through to the program.
    if (cupsServer.isEmpty())
        env.remove(QStringLiteral("CUPS_SERVER"));
    else
        env.insert(QStringLiteral("CUPS_SERVER"), cupsServer);
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    return env;
}

std::unique_ptr<QProcess> ProgramUnderTest::launch(const QString& cupsServer) const {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment(cupsServer));
    // One merged channel keeps errors and normal output in a single stream for output().
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProgram(m_executable);
    if (m_headless)
        process->setArguments({QStringLiteral("--headless")});
    process->start();
    if (!process->waitForStarted(kStartTimeoutMs))
        fail(QStringLiteral("the program did not start: ") + process->errorString());
    return process;
}

// Shows the windowed program whatever m_headless says: no --headless argument, and the offscreen
// platform put back where environment() removed it. The caller owns the process; start(), stop()
// and output() do not touch it.
std::unique_ptr<QProcess> ProgramUnderTest::launchWindow(const QString& cupsServer) const {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = environment(cupsServer);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProgram(m_executable);
    process->start();
    if (!process->waitForStarted(kStartTimeoutMs))
        fail(QStringLiteral("the program did not start: ") + process->errorString());
    return process;
}

// Output gathered from earlier runs is kept, so after a restart output() still holds what the
// previous run said.
void ProgramUnderTest::start(const QString& cupsServer) {
    if (running())
        fail(QStringLiteral("the program already runs"));
    m_process = launch(cupsServer);
}

// Runs a separate, short-lived process to its end and leaves m_process alone, so it can be used
// while the main program runs. The two channels stay apart here, unlike in launch().
CommandOutcome ProgramUnderTest::command(const QStringList& words, const QString& cupsServer) const {
    QProcess process;
    process.setProcessEnvironment(environment(cupsServer));
    process.setProgram(m_executable);
    process.setArguments(words);
    process.start();
    if (!process.waitForStarted(kStartTimeoutMs))
        fail(QStringLiteral("the command did not start: ") + process.errorString());
    CommandOutcome outcome;
    // Bounds a failing test only: the program's own limits end a command against a silent cloud.
    if (!process.waitForFinished(kCommandTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        // Reached on a timeout and on a crash alike; for a process already ended the kill does
        // nothing. Both report -1, and whatever was printed is still collected below.
        process.kill();
        process.waitForFinished(kStartTimeoutMs);
        outcome.exitCode = -1;
    } else {
        outcome.exitCode = process.exitCode();
    }
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

qint64 ProgramUnderTest::pid() const {
    return m_process ? m_process->processId() : 0;
}

// A hard end with no chance to clean up, as the crash tests need. The process object stays, so a
// second call is harmless and running() then answers false.
void ProgramUnderTest::kill() {
    if (!m_process)
        return;
    output(); // keep what it said before it ended
    m_process->kill();
    m_process->waitForFinished(kStartTimeoutMs);
    output();
}

// Asks politely first and kills after 10 seconds. waitForFinished also returns false for a process
// that had already ended; the kill() that follows is then harmless.
void ProgramUnderTest::stop() {
    if (!m_process)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(kStartTimeoutMs))
        kill();
    output();
}

bool ProgramUnderTest::running() const {
    return m_process && m_process->state() != QProcess::NotRunning;
}

// Empty before the first start, while running and after a crash or kill, so a value means that the
// program ended by itself.
std::optional<int> ProgramUnderTest::exitCode() const {
    if (!m_process || running() || m_process->exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process->exitCode();
}

// Reading drains the process, so the bytes are gathered in m_output. Decoding the whole buffer
// each time keeps a UTF-8 character split between two reads intact.
QString ProgramUnderTest::output() const {
    if (m_process)
        m_output += m_process->readAll();
    return QString::fromUtf8(m_output);
}

// Hidden files are left out because QDir::Hidden is not asked for; sorting by name lets tests
// compare against a literal list.
QStringList ProgramUnderTest::designFiles() const {
    return QDir(folder()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// QDir::Hidden adds hidden files to the ordinary ones, so the leading dot has to be checked as
// well.
QStringList ProgramUnderTest::hiddenFiles() const {
    QStringList hidden;
    for (const QString& name :
         QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        if (name.startsWith(u'.'))
            hidden << name;
    return hidden;
}

QByteArray ProgramUnderTest::fileContent(const QString& name) const {
    QFile file(QDir(folder()).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Does not start the program, which leaves room to seed the store and prepare orders or faults
// first.
Workshop::Workshop() {
    cloud.start();
    if (!cups.start())
        fail(QStringLiteral("scheduler: ") + cups.lastError());
    if (!cups.addRawQueue(QString::fromLatin1(kQueue)))
        fail(QStringLiteral("scheduler queue: ") + cups.lastError());
    machineId =
        cloud.addMachine(QStringLiteral("Tajima 6"), QStringLiteral("PES"))[QStringLiteral("id")].toString();
    token = cloud.pairedDevice(machineId);
}

// The program goes first, so it does not run on against a cloud that has stopped.
Workshop::~Workshop() {
    program.kill();
    cloud.stop();
}

// Writes the state of a finished pairing, with the token and machine the constructor registered.
// It overwrites the whole store, so calling it between runs would drop the manifest and the
// in-flight labels.
void Workshop::seedPairedConfig() {
    program.writeStore(QJsonObject{
        {QStringLiteral("serverUrl"), cloud.baseUrl()},
        {QStringLiteral("deviceToken"), token},
        {QStringLiteral("machineId"), machineId},
        {QStringLiteral("machineName"), QStringLiteral("Tajima 6")},
        {QStringLiteral("machineFormat"), QStringLiteral("PES")},
        {QStringLiteral("targetDir"), program.folder()},
        {QStringLiteral("pairedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("printerName"), QString::fromLatin1(kQueue)},
    });
}

// Kills rather than stops, and keeps the store, so the new run picks up what the old one recorded.
void Workshop::restart() {
    program.kill();
    start();
}

// Handles Qt events between checks and returns as soon as the condition holds; the timeout costs
// time only on failure.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

void pause(int ms) {
    QTest::qWait(ms);
}

// Matches by prefix: a path ending in "/label" also finds "/label/printed". An empty method
// accepts any, and log order is kept.
QJsonArray requestsTo(const QJsonArray& log, const QString& pathPrefix, const QString& method) {
    QJsonArray found;
    for (const QJsonValue& entry : log) {
        const QJsonObject request = entry.toObject();
        if (request.value(QStringLiteral("path")).toString().startsWith(pathPrefix) &&
            (method.isEmpty() || request.value(QStringLiteral("method")).toString() == method))
            found.append(request);
    }
    return found;
}

QJsonObject queueItem(const QJsonObject& state, const QString& machineId, const QString& itemId) {
    for (const QJsonValue& item : state[QStringLiteral("queues")][machineId].toArray())
        if (item[QStringLiteral("id")].toString() == itemId)
            return item.toObject();
    return {};
}

QJsonObject deviceOf(const QJsonObject& state, const QString& token) {
    for (const QJsonValue& device : state[QStringLiteral("devices")].toArray())
        if (device[QStringLiteral("token")].toString() == token)
            return device.toObject();
    return {};
}

// Repeats are kept, so an item recorded twice appears twice.
QStringList printedLabelIds(const QJsonObject& state) {
    QStringList ids;
    for (const QJsonValue& label : state[QStringLiteral("printedLabels")].toArray())
        ids << label[QStringLiteral("itemId")].toString();
    return ids;
}

// The log holds each body as a string, so it is parsed a second time here; events of other types
// are not counted.
int loadedEvents(const QJsonArray& log, const QString& itemId) {
    int count = 0;
    for (const QJsonValue& entry :
         requestsTo(log, QStringLiteral("/api/bridge/items/") + itemId + QStringLiteral("/events"))) {
        const auto body = QJsonDocument::fromJson(entry[QStringLiteral("body")].toString().toUtf8()).object();
        if (body.value(QStringLiteral("type")).toString() == QLatin1String("loaded"))
            ++count;
    }
    return count;
}

// Media is compared as exact text, so pass the result of mediaFor().
int jobsWithMedia(test::CupsScheduler& cups, const QString& media) {
    int count = 0;
    for (const auto& job : cups.jobs())
        if (job.queue == QLatin1String(Workshop::kQueue) && job.media == media)
            ++count;
    return count;
}

int bridgePost(const QString& baseUrl, const QString& token, const QString& path, const QJsonObject& body) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(baseUrl + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // Ends a stalled transfer, so that finished arrives and the loop below cannot wait forever.
    request.setTransferTimeout(kStartTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(network.post(request, QJsonDocument(body).toJson()));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Gives 0 when no HTTP answer came, for example on a refused connection or a timeout.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// 80 by 120 gives "Custom.80x120mm".
QString mediaFor(int widthMm, int heightMm) {
    return QStringLiteral("Custom.%1x%2mm").arg(widthMm).arg(heightMm);
}

namespace {

// Keeps the last failure; a later success does not clear it.
QString g_mountError;

// Must wrap the system call directly, since any call in between could change errno.
bool recorded(bool ok) {
    if (!ok)
        g_mountError = QString::fromLocal8Bit(std::strerror(errno));
    return ok;
}

// Done once, and a failure is remembered too. Making every mount private stops changes from
// spreading to the host's namespace. Only processes started afterwards from this thread share the
// new namespace, so mount before starting the program.
bool privateMounts() {
    static const bool ready = recorded(::unshare(CLONE_NEWNS) == 0 &&
                                       ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
    return ready;
}

} // namespace

bool mountTmpfs(const QString& path) {
    return privateMounts() &&
           recorded(::mount("nv-test", QFile::encodeName(path).constData(), "tmpfs", 0, "size=16m") == 0);
}

// Shows the same files at both paths; unmounting the second leaves them in the first, which is how
// a drive can go and come back with its content.
bool bindMount(const QString& from, const QString& to) {
    return privateMounts() &&
           recorded(::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr,
                            MS_BIND, nullptr) == 0);
}

// Fails as busy while a process still uses the mount, so stop the program first.
bool unmount(const QString& path) {
    return recorded(::umount2(QFile::encodeName(path).constData(), 0) == 0);
}

// Detaches lazily: the path is bare at once even if files on it are still open, where a plain
// unmount would be refused.
bool pullOut(const QString& path) {
    return recorded(::umount2(QFile::encodeName(path).constData(), MNT_DETACH) == 0);
}

QString mountError() {
    return g_mountError;
}

} // namespace nv::e2e
