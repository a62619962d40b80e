#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace nv::devcloud {

// What the next requests to one path meet instead of their normal answer. A path ending in '*' takes
// every path that begins with the text before it ("/api/bridge/*": the whole cloud is down or hung).
struct Fault {
    QString path;
    int count = 1;
    std::optional<int> status;
    bool hang = false;
    int delayMs = 0;
    std::optional<QByteArray> body;
    // Answer normally, but close the connection after this many bytes of the body.
    std::optional<qsizetype> cutAfter;

    bool matches(const QString& requestPath) const;
};

// Faults in the order they were added; a request takes one use of the first fault for its path.
class FaultTable {
public:
    // Reads a fault from its control body; answers the reason when the body does not describe one.
    static std::optional<Fault> parse(const QJsonObject& json, QString* reason);

    void add(Fault fault);
    std::optional<Fault> take(const QString& path);
    void clear() { m_faults.clear(); }

private:
    std::vector<Fault> m_faults;
};

} // namespace nv::devcloud
