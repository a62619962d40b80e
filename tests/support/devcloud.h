#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace nv::test {

// The development cloud as a real process on 127.0.0.1:3030, for tests that talk to the cloud over
// HTTP. Tests that use it carry RESOURCE_LOCK devcloud, since the port is fixed.
//
// The helpers are synchronous (they spin a local event loop) and throw std::runtime_error when the
// cloud cannot be reached or refuses a control call, which fails the running test.
class DevCloud {
public:
    static constexpr int kPort = 3030;

    // What the next matching requests meet instead of a normal answer.
    struct Fault {
        std::optional<int> status;      // answer this status
        bool hang = false;              // never answer
        int delayMs = 0;                // answer (normally, or with `status`) after this delay
        std::optional<QByteArray> body; // body sent with `status`; a small JSON error by default
        std::optional<int> cutAfter;    // the connection closes after this many bytes of the body

        static Fault withStatus(int status, std::optional<QByteArray> body = {});
        static Fault hanging();
        static Fault delayed(int delayMs);
        static Fault cutOff(int afterBytes);
    };

    DevCloud() = default;
    DevCloud(const DevCloud&) = delete;
    DevCloud& operator=(const DevCloud&) = delete;
    ~DevCloud();

    // Launches the cloud, waits for it to listen and empties its state. `extraArgs` go to the command
    // line, e.g. {"--wait-hold-ms", "300"}.
    void start(const QStringList& extraArgs = {});
    void stop();

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(kPort); }

    // One control call; answers the JSON body (an undefined value when the body is empty).
    QJsonValue control(QByteArray method, QString path, QJsonValue body = {});

    void reset();
    QJsonObject state();
    QString pairingCode();
    // A device registered without the pairing step, optionally bound to a machine; returns its token.
    QString pairedDevice(std::optional<QString> machineId = {});
    QJsonObject addMachine(const QString& name, const QString& format);
    // An order in the machine's queue; an empty `content` gets a sample design file, no `id` a numbered one.
    QJsonObject addOrder(const QString& machineId, const QString& filename, const QByteArray& content = {},
                         const std::optional<QString>& id = std::nullopt);
    // An order whose file is the cloud's `sample`: a design of one of the six formats ("pes", "dst", …)
    // whatever the machine takes, or "html", an error page.
    QJsonObject addSampleOrder(const QString& machineId, const QString& filename, const QString& sample);
    QJsonObject addLabel(const QString& itemId, double widthMm = 100, double heightMm = 150,
                         bool noPdf = false);
    void bind(const QString& token, std::optional<QString> machineId);
    void revoke(const QString& token);
    void settings(const QJsonObject& changes);

    void fault(const QString& path, int count, const Fault& fault);
    void fault(const QString& path, int count, int status);
    void faultHang(const QString& path, int count = 1);
    void faultDelay(const QString& path, int count, int delayMs);
    void clearFaults();
    // Every bridge request meets `fault` until clearFaults(): the whole cloud down or hung.
    void faultAll(const Fault& fault);

    QJsonArray requests();
    void clearRequests();

    // A test release on the update endpoint. Its fields are served as given, readable or not.
    struct Release {
        QString version;
        QByteArray package;
        QString signature; // the release's `signature` text
        QJsonValue notes = QStringLiteral("Faster sync");
        QJsonValue pubDate = QStringLiteral("2026-06-01T12:00:00Z"); // undefined: left out
        QString platform; // empty: `url` and `signature` at the top level, else under `platforms`
        bool omitUrl = false;
        bool omitSignature = false;
    };
    // Publishes the release; answers its description as the update endpoint serves it.
    QJsonObject publishRelease(const Release& release);
    void withdrawRelease();
    // How often the published package was downloaded.
    int releaseDownloads();

private:
    QByteArray call(const QByteArray& method, const QString& path, const QByteArray& body, int* status);

    QProcess m_process;
    // Made on first use, so that a fixture may exist before the Qt application does.
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace nv::test
