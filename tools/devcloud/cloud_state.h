#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace nv::devcloud {

struct Machine {
    QString id;
    QString name;
    QString format;
    qint64 stamp = 0; // sequence number of the last change to this machine or its queue
};

// The machine as every answer shows it: id, name, format.
QJsonObject machineJson(const Machine& machine);

struct Item {
    QString id;
    QString machineId;
    QString filename;
    QString status;
    QString note;
    QByteArray content;
};

struct Device {
    QString token;
    QString name;
    QString type;
    QString machineId; // empty when unbound
    bool revoked = false;
    qint64 pairedAt = 0;
    qint64 stamp = 0; // sequence number of the last change of its binding
    QJsonObject lastStatus;
    qint64 lastStatusAt = 0;
};

struct Label {
    QString itemId;
    QString filename;
    double widthMm = 100;
    double heightMm = 150;
    bool noPdf = false;
    qint64 printedAt = 0;
    QString printedBy; // the device's name
};

struct Settings {
    bool printsLabels = true;
    QString labelMode = QStringLiteral("auto");
    int waitHoldMs = 25000;
};

// Everything the cloud knows, in memory. Every change that a device may need to sync emits `changed`.
//
// A device's change version is the run id and the newest sequence number among its binding, its bound
// machine (name, queue, labels) and the settings, so that unrelated machines do not wake it.
class CloudState final : public QObject {
    Q_OBJECT

public:
    explicit CloudState(int waitHoldMs, QObject* parent = nullptr);

    void reset();

    QString newPairingCode();
    bool takePairingCode(const QString& code);

    // An empty token gets a fresh random one; a known token starts over as a new device.
    Device& addDevice(const QString& token, const QString& name, const QString& type);
    Device* device(const QString& token);
    void bind(Device& device, const QString& machineId);
    void revoke(Device& device);
    void storeStatus(Device& device, const QJsonObject& report);

    Machine& addMachine(const QString& name, const QString& format);
    Machine* machine(const QString& id);
    const std::vector<Machine>& machines() const { return m_machines; }
    void renameMachine(Machine& machine, const QString& name, const QString& format);
    void removeMachine(const QString& id);

    // `id` chooses the item's id (any text); without it the cloud numbers the item.
    Item& addItem(const QString& machineId, const QString& filename, const QByteArray& content,
                  const QString& status, const std::optional<QString>& id = std::nullopt);
    Item* item(const QString& id);
    std::vector<const Item*> queue(const QString& machineId) const;
    void editItem(Item& item, const std::optional<QString>& filename, const std::optional<QString>& status,
                  const std::optional<QString>& machineId);
    void removeItem(const QString& id);
    // "loaded" moves a queued item on, "sewn" takes it off the queue, "failed" marks it.
    void itemEvent(const QString& id, const QString& type, const QString& note);

    Label& addLabel(const Item& item, double widthMm, double heightMm, bool noPdf);
    Label* label(const QString& itemId);
    QStringList pendingLabelIds() const;
    void markPrinted(const QString& itemId, const QString& by);

    const Settings& settings() const { return m_settings; }
    void changeSettings(std::optional<bool> printsLabels, std::optional<QString> labelMode,
                        std::optional<int> waitHoldMs);

    QString versionOf(const Device& device) const;
    QJsonObject toJson() const;

signals:
    void changed();

private:
    QString stampText(qint64 stamp) const;
    void eraseItem(const QString& id);
    void touchMachine(const QString& id);

    QString m_runId;
    int m_defaultHoldMs;
    qint64 m_sequence = 0;
    qint64 m_settingsStamp = 0;
    qint64 m_nextId = 1;
    QStringList m_pairingCodes;
    std::vector<Device> m_devices;
    std::vector<Machine> m_machines;
    std::vector<Item> m_items; // every queue, in order; an item's queue is its machine's
    std::vector<Label> m_pending;
    std::vector<Label> m_printed;
    Settings m_settings;
};

} // namespace nv::devcloud
