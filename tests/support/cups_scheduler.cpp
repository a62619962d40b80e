/*
 * Builds a throwaway folder tree and configuration for cupsd, runs it as a child process, and
 * talks to it through the CUPS command line tools and direct IPP requests. start() leads through
 * prepare(), launch() and waitUntilAnswering(), and sets the environment only once a reply has
 * come. Changes to queues and job submission go through tool(), which records the reason for a
 * failure in m_lastError; printer and job queries open a short-lived connection for each call. The
 * chosen port and the folders outlive stop(), which is what makes a restart possible. Calls block
 * the calling thread, with sleeps in the polling loops.
 */
#include "cups_scheduler.h"

#include <cups/cups.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <QUrl>

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace nv::test {

namespace {

// Applies while no port has been chosen yet. A restart gets a single attempt, because it has to
// keep its port.
constexpr int kStartAttempts = 5;
// 200 looks with 50 ms between them give cupsd about 10 s to come up, plus the time the connection
// attempts take.
constexpr int kAnswerLooks = 200; // 50 ms apart

// Closes the connection on every early return. unique_ptr does not call its deleter for a null
// pointer, so a failed httpConnect2() needs no special case.
struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
// Meant for responses. cupsDoRequest() frees the request it is given, so a request held in this
// type as well would be freed twice.
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using ScopedHttp = std::unique_ptr<http_t, HttpCloser>;
using ScopedIpp = std::unique_ptr<ipp_t, IppDeleter>;

// Binds to port 0 so that the kernel picks an unused port, and answers 0 when even that fails. The
// probe closes on return, so the port is merely likely to be free when cupsd binds it; start()
// tries again with another one for that reason.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Looks in the sbin folders first, as an ordinary user's PATH often lacks them. When nothing
// matches, the bare name goes back and QProcess searches PATH itself.
QString findProgram(const QString& name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/usr/local/sbin"}) {
        const QString candidate = QString::fromLatin1(dir) + u'/' + name;
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return name;
}

// Where the system keeps the scheduler's helper programs (daemon, filter, backend, ...).
QString systemServerBin() {
    // The daemon subfolder is what identifies a helper folder, so a directory that merely has the
    // right name is passed over. The first match wins.
    for (const char* dir : {"/usr/lib/cups", "/usr/libexec/cups", "/usr/local/lib/cups"}) {
        if (QFileInfo(QString::fromLatin1(dir) + QStringLiteral("/daemon")).isDir())
            return QString::fromLatin1(dir);
    }
    return QStringLiteral("/usr/lib/cups");
}

// A short write counts as a failure. The permissions are set explicitly after closing, so the
// umask of the test run does not narrow them.
bool writeFile(const QString& path, const QByteArray& contents, QFileDevice::Permissions permissions) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        return false;
    file.close();
    return file.setPermissions(permissions);
}

// A backend whose device never opens: the job fails at once instead of waiting for a printer.
const QByteArray kFailingBackend = R"(#!/bin/sh
[ $# -eq 0 ] && exit 0
echo "ERROR: Unable to open device" >&2
exit 1
)";

// A label printer's backend as the USB and network backends behave when the device reports a state:
// it takes the job, writes the state the device URI names to stderr, and ends with success.
const QByteArray kLabelBackend = R"(#!/bin/sh
[ $# -eq 0 ] && exit 0
if [ $# -ge 6 ]; then cat "$6" >/dev/null; else cat >/dev/null; fi
report="${DEVICE_URI#nvlabel:/}"
[ -n "$report" ] && echo "STATE: $report" >&2
exit 0
)";

QString queueOf(const char* printerUri) {
    const QString uri = QString::fromUtf8(printerUri ? printerUri : "");
    return QUrl::fromPercentEncoding(uri.section(u'/', -1).toUtf8());
}

} // namespace

CupsScheduler::CupsScheduler() = default;

// The process has to end before the members are destroyed, since m_dir deletes the folders that
// cupsd writes to.
CupsScheduler::~CupsScheduler() {
    stop();
    restoreEnvironment();
}

QString CupsScheduler::path(const QString& relative) const {
    return m_dir.filePath(relative);
}

QString CupsScheduler::server() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString CupsScheduler::errorLog() const {
    QFile file(path(QStringLiteral("log/error_log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// False before the first start and after stop(), which drops m_process.
bool CupsScheduler::running() const {
    return m_process && m_process->state() == QProcess::Running;
}

// Does its work once per object. m_prepared is set at the very end, so a call that failed halfway
// is repeated in full by the next start(); folders that already exist do not trouble mkpath().
bool CupsScheduler::prepare() {
    if (m_prepared)
        return true;
    if (!m_dir.isValid()) {
        m_lastError = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    // The scheduler runs its helpers as an unprivileged user, who must reach the folders.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
    QDir root(m_dir.path());
    for (const char* sub : {"conf", "spool", "cache", "state", "log", "tmp", "bin", "bin/backend"}) {
        if (!root.mkpath(QString::fromLatin1(sub))) {
            m_lastError = QStringLiteral("cannot create %1").arg(QString::fromLatin1(sub));
            return false;
        }
    }
    // ServerBin: the system's helpers, plus one backend of our own that always fails.
    const QString systemBin = systemServerBin();
    // Helper folders are linked whole, except backend: that one must be a real directory, or the
    // test backends written below would land in the system's folder.
    for (const QString& dir : QDir(systemBin).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (dir != u"backend")
            QFile::link(systemBin + u'/' + dir, path(QStringLiteral("bin/") + dir));
    }
    // The system's backends are linked file by file into our own folder, next to the test
    // backends.
    for (const QFileInfo& backend : QDir(systemBin + QStringLiteral("/backend")).entryInfoList(QDir::Files))
        QFile::link(backend.absoluteFilePath(), path(QStringLiteral("bin/backend/") + backend.fileName()));
    // Others need read and execute rights because a scheduler running as root starts these scripts
    // as a different, unprivileged user.
    const auto executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                            QFileDevice::ExeOther;
    if (!writeFile(path(QStringLiteral("bin/backend/nvfail")), kFailingBackend, executable)) {
        m_lastError = QStringLiteral("cannot write the failing backend");
        return false;
    }
    if (!writeFile(path(QStringLiteral("bin/backend/nvlabel")), kLabelBackend, executable)) {
        m_lastError = QStringLiteral("cannot write the label backend");
        return false;
    }
    m_prepared = true;
    return true;
}

// Writes both configuration files and starts cupsd with them. m_port must be set before, as it
// goes into the Listen line, and the files are written anew on each attempt because the port may
// have changed. On false a process may still be alive; start() calls stop() to clear it away.
bool CupsScheduler::launch() {
    const bool root = ::getuid() == 0;
    QString systemGroup = QStringLiteral("root");
    // The policies below let @SYSTEM administer queues, which means the members of SystemGroup.
    // Without root, the group of the user running the test is named there, so that user can run
    // lpadmin. A group without a name entry is given by its number.
    if (!root) {
        const group* own = ::getgrgid(::getgid());
        systemGroup = own ? QString::fromLocal8Bit(own->gr_name) : QString::number(::getgid());
    }
    // This form of arg() fills all nine places in one pass, so a percent sign inside a path is not
    // mistaken for a place marker.
    QString files =
        QStringLiteral("ServerRoot %1\nRequestRoot %2\nCacheDir %3\nStateDir %4\nTempDir %5\n"
                       "ServerBin %6\nAccessLog %7\nErrorLog %8\nPageLog %9\n")
            .arg(path("conf"), path("spool"), path("cache"), path("state"), path("tmp"), path("bin"),
                 path("log/access_log"), path("log/error_log"), path("log/page_log"));
    files +=
        QStringLiteral("Printcap %1\nFileDevice Yes\nSystemGroup %2\n").arg(path("printcap"), systemGroup);
    // As root the scheduler drops to this user for filters and backends.
    if (root)
        files += QStringLiteral("User lp\nGroup lp\n");

    // Template for both policies: %1 is the name, %2 adds operations to the second administrators'
    // block, and %3 takes a further Limit block. Operations not named anywhere fall to <Limit
    // All>, which asks for no authentication, so submitting a job needs none.
    const QString policy = QStringLiteral(R"(
<Policy %1>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer CUPS-Reject-Jobs Cancel-Jobs %2>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  %3
  <Limit Cancel-Job CUPS-Authenticate-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)");
    // Host rules never refuse the loopback interface, so the refusal names a user nobody is.
    const QString refuse = QStringLiteral("<Limit CUPS-Accept-Jobs>\n    AuthType Default\n"
                                          "    Require user nv-nobody\n    Order deny,allow\n  </Limit>");
    // AccessLogLevel all matters to requestCount(): at lower levels plain queries such as
    // CUPS-Get-Default are not logged, and its wait would find no mark.
    QString conf = QStringLiteral("LogLevel info\nAccessLogLevel all\nListen 127.0.0.1:%1\nBrowsing No\n"
                                  "BrowseLocalProtocols none\nWebInterface No\nDefaultAuthType Basic\n"
                                  "DefaultPolicy default\n"
                                  "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n")
                       .arg(m_port);
    // CUPS-Accept-Jobs appears once in each policy: among the administrators' operations in the
    // default one, and in a block of its own in the refusing one, where %2 stays empty for that
    // reason.
    conf += policy.arg(QStringLiteral("default"), QStringLiteral("CUPS-Accept-Jobs"), QString());
    conf += policy.arg(QStringLiteral("nv-refuse-accept"), QString(), refuse);

    const auto readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!writeFile(path("conf/cups-files.conf"), files.toUtf8(), readable) ||
        !writeFile(path("conf/cupsd.conf"), conf.toUtf8(), readable)) {
        m_lastError = QStringLiteral("cannot write the scheduler's configuration");
        return false;
    }

    // The assignment also destroys the QProcess left over from a scheduler that ended without
    // stop().
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // With the channels merged, stderr goes to this file too. No pipe has to be emptied while a
    // test blocks, and appending keeps the output of earlier launches.
    m_process->setStandardOutputFile(path("log/stdout"), QIODevice::Append);
    // A test that crashes must not leave its scheduler behind.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -f keeps cupsd in the foreground, so the child process is the scheduler itself; running(),
    // stop() and the death signal depend on that. The signal follows the thread that starts the
    // process, so that thread has to live as long as the scheduler is needed.
    m_process->start(findProgram(QStringLiteral("cupsd")),
                     {QStringLiteral("-f"), QStringLiteral("-c"), path("conf/cupsd.conf"),
                      QStringLiteral("-s"), path("conf/cups-files.conf")});
    if (!m_process->waitForStarted()) {
        m_lastError = QStringLiteral("cupsd does not start: ") + m_process->errorString();
        return false;
    }
    return waitUntilAnswering();
}

// Polls until cupsd replies to a whole IPP request, since an open port alone does not show that
// requests are served. Any response will do, even an error status: a new scheduler has no default
// printer to report.
bool CupsScheduler::waitUntilAnswering() {
    for (int look = 0; look < kAnswerLooks; ++look) {
        if (!running())
            return false;
        // Gives up connecting after 1000 ms, so one stuck attempt cannot use up the whole wait.
        ScopedHttp http(
            httpConnect2("127.0.0.1", m_port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr));
        if (http) {
            ScopedIpp response(cupsDoRequest(http.get(), ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
            if (response)
                return true;
        }
        QThread::msleep(50);
    }
    return false;
}

bool CupsScheduler::start() {
    if (running())
        return true;
    if (!prepare())
        return false;
    // A port other than 0 was chosen by an earlier start. Clients and CUPS_SERVER already refer to
    // it, so it is kept and no other is tried.
    const bool restart = m_port != 0;
    for (int attempt = 0; attempt < (restart ? 1 : kStartAttempts); ++attempt) {
        if (!restart)
            m_port = freePort();
        if (m_port == 0) {
            m_lastError = QStringLiteral("no free port");
            return false;
        }
        if (launch()) {
            // Done after the reply, so a first start that fails leaves the environment of the test
            // process as it was.
            setEnvironment();
            return true;
        }
        // Most likely another process took the port first: try another one.
        stop();
    }
    // stop() leaves the folders in place, so the log can still be read here. The attempts share
    // it, and its last 4000 characters belong to the latest ones.
    m_lastError =
        QStringLiteral("cupsd did not answer on %1; log:\n%2").arg(server(), errorLog().right(4000));
    return false;
}

// Asks with SIGTERM first and allows 10 s, so that cupsd can save its queues and jobs for a
// restart; a kill follows when that time is up. The port, the folders and the environment
// variables stay as they are. Without a process there is nothing to do.
bool CupsScheduler::stop() {
    if (!m_process)
        return true;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    return true;
}

void CupsScheduler::setEnvironment() {
    // The old values are saved the first time only. A restart would otherwise save this
    // scheduler's own values as the ones to put back.
    if (!m_environmentSet) {
        // Keeps an unset variable (nullopt) apart from one set to an empty value, so that
        // restoreEnvironment() can unset the first and set the second.
        const auto save = [](const char* name) -> std::optional<QByteArray> {
            return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        };
        m_savedServer = save("CUPS_SERVER");
        m_savedStateDir = save("CUPS_STATEDIR");
        m_environmentSet = true;
    }
    qputenv("CUPS_SERVER", server().toUtf8());
    qputenv("CUPS_STATEDIR", path("state").toUtf8());
}

void CupsScheduler::restoreEnvironment() {
    if (!m_environmentSet)
        return;
    const auto restore = [](const char* name, const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    };
    restore("CUPS_SERVER", m_savedServer);
    restore("CUPS_STATEDIR", m_savedStateDir);
    m_environmentSet = false;
}

// Runs one CUPS tool to its end and succeeds only on a normal exit with code 0. The server goes in
// both by -h and by the child's own environment, so the call does not depend on setEnvironment().
// `output` is filled even when the tool reports failure.
bool CupsScheduler::tool(const QString& program, const QStringList& args, QString* output) {
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), server());
    env.insert(QStringLiteral("CUPS_STATEDIR"), path("state"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(findProgram(program), QStringList{QStringLiteral("-h"), server()} + args);
    // waitForFinished() is false after 30 s, and also when the program could not be started; both
    // end in this branch.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        m_lastError = program + QStringLiteral(" did not finish");
        return false;
    }
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output)
        *output = text;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_lastError = program + u' ' + args.join(u' ') + QStringLiteral(": ") + text.trimmed();
        return false;
    }
    return true;
}

bool CupsScheduler::lpadmin(const QStringList& args) {
    return tool(QStringLiteral("lpadmin"), args);
}

// -E has to come after -p: there it enables the queue and makes it accept jobs, while before -p
// lpadmin takes it as a request for encryption.
bool CupsScheduler::addRawQueue(const QString& name, const QStringList& lpadminOptions) {
    return lpadmin(QStringList{QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                               QStringLiteral("file:///dev/null")} +
                   lpadminOptions);
}

// The abort-job policy makes a failed job end as aborted while the queue stays enabled, so further
// jobs can be tried on it.
bool CupsScheduler::addFailingQueue(const QString& name) {
    return lpadmin({QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                    QStringLiteral("nvfail:/nowhere"), QStringLiteral("-o"),
                    QStringLiteral("printer-error-policy=abort-job")});
}

// The report travels in the device URI: "nvlabel:/+media-empty-error" makes the backend print
// "STATE: +media-empty-error". An empty report prints nothing. Calling this again for the same
// name replaces the URI, and so the state that later jobs report.
bool CupsScheduler::setLabelQueue(const QString& name, const QString& report) {
    return lpadmin({QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                    QStringLiteral("nvlabel:/") + report});
}

bool CupsScheduler::removeQueue(const QString& name) {
    return lpadmin({QStringLiteral("-x"), name});
}

// Stops printing while new jobs are still accepted and wait in the queue.
bool CupsScheduler::disable(const QString& name) {
    return tool(QStringLiteral("cupsdisable"), {name});
}

// The counterpart of disable(): new jobs are refused, while those already queued can still print.
bool CupsScheduler::reject(const QString& name) {
    return tool(QStringLiteral("cupsreject"), {name});
}

bool CupsScheduler::setDefault(const QString& name) {
    return lpadmin({QStringLiteral("-d"), name});
}

bool CupsScheduler::setErrorPolicy(const QString& name, const QString& policy) {
    return lpadmin(
        {QStringLiteral("-p"), name, QStringLiteral("-o"), QStringLiteral("printer-error-policy=") + policy});
}

// The name must match the second policy written by launch(). Apart from CUPS-Accept-Jobs, that
// policy has the same rules as the default one.
bool CupsScheduler::refuseAcceptJobs(const QString& name) {
    return lpadmin({QStringLiteral("-p"), name, QStringLiteral("-o"),
                    QStringLiteral("printer-op-policy=nv-refuse-accept")});
}

// The job id is read from the tool's text. The greedy match runs to the last hyphen followed by
// digits and a space, so a queue name may itself hold hyphens and digits: "request id is
// label-2-17 (1 file(s))" gives 17.
std::optional<int> CupsScheduler::lp(const QString& queue, const QString& file, const QStringList& options,
                                     const QString& user) {
    QStringList args{QStringLiteral("-d"), queue};
    if (!user.isEmpty())
        args << QStringLiteral("-U") << user;
    for (const QString& option : options)
        args << QStringLiteral("-o") << option;
    args << file;
    QString output;
    if (!tool(QStringLiteral("lp"), args, &output))
        return std::nullopt;
    // "request id is <queue>-<id> (1 file(s))"
    const auto match = QRegularExpression(QStringLiteral("request id is .*-(\\d+) ")).match(output);
    if (!match.hasMatch()) {
        m_lastError = QStringLiteral("lp: unexpected answer: ") + output;
        return std::nullopt;
    }
    return match.captured(1).toInt();
}

// Answers nullopt when there is no connection, no response, an error status or no such attribute;
// these cases are not told apart, and m_lastError is not touched.
std::optional<QString> CupsScheduler::printerAttribute(const QString& name, const QString& attribute) {
    ScopedHttp http(
        httpConnect2("127.0.0.1", m_port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr));
    if (!http)
        return std::nullopt;
    // A plain pointer, because cupsDoRequest() takes the request over and frees it.
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    // The encoding keeps the URI valid for names outside ASCII; queueOf() does the reverse.
    const QByteArray uri = "ipp://localhost/printers/" + QUrl::toPercentEncoding(name);
    const QByteArray wanted = attribute.toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 wanted.constData());
    ScopedIpp response(cupsDoRequest(http.get(), request, "/"));
    // The successful status codes run from 0 up to this constant, so a reply that merely ignored
    // or substituted attributes still counts.
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
        return std::nullopt;
    ipp_attribute_t* attr = ippFindAttribute(response.get(), wanted.constData(), IPP_TAG_ZERO);
    if (!attr)
        return std::nullopt;
    // Several values come out in one string, separated by commas, and text beyond 1023 bytes is
    // cut off.
    char text[1024];
    ippAttributeString(attr, text, sizeof text);
    return QString::fromUtf8(text);
}

// An IPP response is one flat run of attributes, in which a nameless one separates the groups. The
// loop gathers attributes into `job` and stores it at each separator. An empty list can mean no
// jobs, no connection or no response.
QList<CupsScheduler::Job> CupsScheduler::jobs() {
    QList<Job> out;
    ScopedHttp http(
        httpConnect2("127.0.0.1", m_port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr));
    if (!http)
        return out;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    // A URI without a queue name asks for the jobs of the whole scheduler.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    // Without this the scheduler would list unfinished jobs only.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    // These have to be asked for by name, as the default answer to Get-Jobs holds little more than
    // the job's id and URI.
    static const char* const kWanted[] = {
        "job-id", "job-state", "job-printer-uri", "job-originating-user-name", "job-name", "media"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", std::size(kWanted),
                  nullptr, kWanted);
    ScopedIpp response(cupsDoRequest(http.get(), request, "/"));
    if (!response)
        return out;
    Job job;
    // The id test drops empty groups, such as the one before the first job. The reset keeps values
    // from leaking: a job without media would otherwise show the media of the job before it.
    const auto flush = [&] {
        if (job.id > 0)
            out.append(job);
        job = Job{};
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr;
         attr = ippNextAttribute(response.get())) {
        if (!ippGetName(attr)) {
            flush(); // a separator between the jobs' groups
            continue;
        }
        if (ippGetGroupTag(attr) != IPP_TAG_JOB)
            continue;
        const QByteArray name = ippGetName(attr);
        if (name == "job-id")
            job.id = ippGetInteger(attr, 0);
        else if (name == "job-state")
            job.state = ippGetInteger(attr, 0);
        else if (name == "job-printer-uri")
            job.queue = queueOf(ippGetString(attr, 0, nullptr));
        else if (name == "job-originating-user-name")
            job.user = QString::fromUtf8(ippGetString(attr, 0, nullptr));
        else if (name == "job-name")
            job.title = QString::fromUtf8(ippGetString(attr, 0, nullptr));
        else if (name == "media")
            job.media = QString::fromUtf8(ippGetString(attr, 0, nullptr));
    }
    // Stores the last job, which need not have a separator after it. If one did follow, the id is
    // 0 again and nothing is added twice.
    flush();
    return out;
}

// Fetches the full job list for each lookup, so finished jobs are found as well.
std::optional<CupsScheduler::Job> CupsScheduler::job(int id) {
    for (const Job& job : jobs()) {
        if (job.id == id)
            return job;
    }
    return std::nullopt;
}

// When the looks run out, the job comes back as last seen, so callers must check its state:
// waiting for 9 (completed) on a job stuck in 5 (processing) returns it with state 5. nullopt
// means the last look did not find the job. The default of 100 looks waits about 10 s, plus the
// requests.
std::optional<CupsScheduler::Job> CupsScheduler::waitForJobState(int id, std::initializer_list<int> states,
                                                                 int attempts) {
    std::optional<Job> found;
    for (int look = 0; look < attempts; ++look) {
        found = job(id);
        if (found && std::find(states.begin(), states.end(), found->state) != states.end())
            return found;
        QThread::msleep(100);
    }
    return found;
}

int CupsScheduler::countInAccessLog(const QString& operation) const {
    QFile file(path(QStringLiteral("log/access_log")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The spaces on both sides match whole operation names, so "Create-Job" does not count a
    // "Create-Job-Subscriptions" line. Each line counts once, and a missing log counts as 0.
    const QByteArray needle = ' ' + operation.toUtf8() + ' ';
    int count = 0;
    while (!file.atEnd()) {
        if (file.readLine().contains(needle))
            ++count;
    }
    return count;
}

int CupsScheduler::requestCount(const QString& operation) {
    // The scheduler handles one request at a time: once a request of our own shows in the log,
    // every request answered before it does too.
    const QString mark = QStringLiteral("CUPS-Get-Default");
    // Must be read before our own request goes out. Read afterwards, it could already include that
    // request, and the loop would wait for a further one that never comes.
    const int marks = countInAccessLog(mark);
    ScopedHttp http(
        httpConnect2("127.0.0.1", m_port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr));
    if (http) {
        ScopedIpp response(cupsDoRequest(http.get(), ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
        // Waits 2 s at most for the mark, then counts what the log holds.
        for (int look = 0; look < 200 && countInAccessLog(mark) == marks; ++look)
            QThread::msleep(10);
    }
    // The log also holds the marks sent here and the requests of waitUntilAnswering(), so a count
    // of CUPS-Get-Default includes them. The figure is a running total, not reset by a call; to
    // measure one action, take the difference of two counts.
    return countInAccessLog(operation);
}

} // namespace nv::test
