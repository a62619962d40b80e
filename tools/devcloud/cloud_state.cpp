/*
 * Keeps the devices, machines, queue items, labels, pairing codes and settings, and works out when
 * a device has something new to fetch. A change meant for devices draws the next number from
 * m_sequence and stamps it on a device, a machine or the settings; versionOf then takes the
 * largest stamp that concerns one device. Changes to items and new labels go through touchMachine
 * and so count as changes of their machine. The changed signal comes after the stamp, so a
 * listener that asks for a version at once gets the new one.
 */
#include "cloud_state.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>

#include <algorithm>

namespace nv::devcloud {

namespace {

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Gives four capital letters and four digits, such as KQZB4071. bounded leaves out its upper
// limit, so 26 gives offsets 0 to 25, A to Z.
QString randomCode() {
    auto* random = QRandomGenerator::global();
    QString code;
    for (int i = 0; i < 4; ++i)
        code += QChar(char16_t(u'A' + random->bounded(26)));
    for (int i = 0; i < 4; ++i)
        code += QChar(char16_t(u'0' + random->bounded(10)));
    return code;
}

QString randomToken() {
    // 24 bytes encode to exactly 32 base64 characters, so no padding arises, and the URL alphabet
    // uses - and _ in place of + and /.
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QJsonObject labelJson(const Label& label) {
    QJsonObject json{{"itemId", label.itemId},
                     {"filename", label.filename},
                     {"widthMm", label.widthMm},
                     {"heightMm", label.heightMm},
                     {"noPdf", label.noPdf}};
    if (label.printedAt) {
        json.insert("printedAt", label.printedAt);
        json.insert("printedBy", label.printedBy);
    }
    return json;
}

// The pointer leads into the vector itself, so adding to or erasing from that vector can leave it
// dangling. Null means no match.
template <typename T, typename Pred>
T* findIn(std::vector<T>& list, Pred pred) {
    const auto it = std::find_if(list.begin(), list.end(), pred);
    return it == list.end() ? nullptr : &*it;
}

} // namespace

QJsonObject machineJson(const Machine& machine) {
    return {{"id", machine.id}, {"name", machine.name}, {"format", machine.format}};
}

// The run id is a random hex number below 0x10000, which makes it unlikely that a version kept
// from an earlier run equals one of this run.
CloudState::CloudState(int waitHoldMs, QObject* parent)
    : QObject(parent)
    , m_runId(QString::number(QRandomGenerator::global()->bounded(0x10000), 16))
    , m_defaultHoldMs(waitHoldMs) {
    m_settings.waitHoldMs = waitHoldMs;
}

void CloudState::reset() {
    m_pairingCodes.clear();
    m_devices.clear();
    m_machines.clear();
    m_items.clear();
    m_pending.clear();
    m_printed.clear();
    // A fresh Settings carries the struct's own hold time, so the value given at construction has
    // to be put back after it.
    m_settings = Settings{};
    m_settings.waitHoldMs = m_defaultHoldMs;
    m_nextId = 1;
    // The sequence keeps counting, so no version of before the reset comes back.
    m_settingsStamp = ++m_sequence;
    emit changed();
}

QString CloudState::newPairingCode() {
    QString code;
    do {
        code = randomCode();
    } while (m_pairingCodes.contains(code));
    m_pairingCodes.append(code);
    return code;
}

// Using a code removes it, so it works once; an unknown or used code gives false.
bool CloudState::takePairingCode(const QString& code) {
    return m_pairingCodes.removeOne(code);
}

Device& CloudState::addDevice(const QString& token, const QString& name, const QString& type) {
    // The old entry goes with its binding, revoked flag and last status, so a revoked token that
    // is added again is no longer revoked. Other devices may move in the vector, which invalidates
    // Device pointers taken earlier.
    m_devices.erase(
        std::remove_if(m_devices.begin(), m_devices.end(), [&](const Device& d) { return d.token == token; }),
        m_devices.end());
    Device& device = m_devices.emplace_back();
    device.token = token.isEmpty() ? randomToken() : token;
    device.name = name;
    device.type = type;
    device.pairedAt = nowMs();
    device.stamp = ++m_sequence;
    emit changed();
    return device;
}

Device* CloudState::device(const QString& token) {
    return findIn(m_devices, [&](const Device& d) { return d.token == token; });
}

void CloudState::bind(Device& device, const QString& machineId) {
    device.machineId = machineId;
    // The new stamp also keeps the version from falling: a device moved from a machine with stamp
    // 9 to one with stamp 4 gets at least 10. An empty machineId unbinds.
    device.stamp = ++m_sequence;
    emit changed();
}

void CloudState::revoke(Device& device) {
    device.revoked = true;
    device.stamp = ++m_sequence;
    emit changed();
}

// A report is stored without a stamp or a signal, so it changes no device's version.
void CloudState::storeStatus(Device& device, const QJsonObject& report) {
    device.lastStatus = report;
    device.lastStatusAt = nowMs();
}

Machine& CloudState::addMachine(const QString& name, const QString& format) {
    Machine& machine = m_machines.emplace_back();
    machine.id = QStringLiteral("machine-%1").arg(m_nextId++);
    machine.name = name;
    machine.format = format;
    machine.stamp = ++m_sequence;
    emit changed();
    return machine;
}

Machine* CloudState::machine(const QString& id) {
    return findIn(m_machines, [&](const Machine& m) { return m.id == id; });
}

void CloudState::renameMachine(Machine& machine, const QString& name, const QString& format) {
    machine.name = name;
    machine.format = format;
    machine.stamp = ++m_sequence;
    emit changed();
}

void CloudState::removeMachine(const QString& id) {
    std::erase_if(m_machines, [&](const Machine& m) { return m.id == id; });
    // Labels stay, since they hold their own copy of the item's id and filename.
    std::erase_if(m_items, [&](const Item& i) { return i.machineId == id; });
    // Once the machine is gone, its stamp no longer counts in versionOf. Without a new stamp of
    // its own, a device with stamp 3 on a machine with stamp 9 could drop back to an older
    // version.
    for (Device& device : m_devices) {
        if (device.machineId == id) {
            device.machineId.clear();
            device.stamp = ++m_sequence;
        }
    }
    emit changed();
}

Item& CloudState::addItem(const QString& machineId, const QString& filename, const QByteArray& content,
                          const QString& status, const std::optional<QString>& id) {
    Item& item = m_items.emplace_back();
    // The argument of value_or is worked out even when an id is given, so a chosen id uses up a
    // number too. Machines draw from the same counter: after machine-1 comes item-2. Duplicates
    // are not checked here.
    item.id = id.value_or(QStringLiteral("item-%1").arg(m_nextId++));
    item.machineId = machineId;
    item.filename = filename;
    item.status = status;
    item.content = content;
    touchMachine(machineId);
    emit changed();
    return item;
}

Item* CloudState::item(const QString& id) {
    return findIn(m_items, [&](const Item& i) { return i.id == id; });
}

std::vector<const Item*> CloudState::queue(const QString& machineId) const {
    std::vector<const Item*> items;
    for (const Item& item : m_items) {
        if (item.machineId == machineId)
            items.push_back(&item);
    }
    return items;
}

void CloudState::editItem(Item& item, const std::optional<QString>& filename,
                          const std::optional<QString>& status, const std::optional<QString>& machineId) {
    touchMachine(item.machineId);
    if (filename)
        item.filename = *filename;
    if (status)
        item.status = *status;
    if (machineId && *machineId != item.machineId) {
        // A moved item joins the end of its new queue.
        Item moved = item;
        moved.machineId = *machineId;
        // Erasing shifts the vector under the item reference, which is why the copy comes first
        // and why neither this method nor its caller may use the old reference after a move.
        eraseItem(moved.id);
        m_items.push_back(moved);
        touchMachine(moved.machineId);
    }
    emit changed();
}

void CloudState::removeItem(const QString& id) {
    eraseItem(id);
    emit changed();
}

void CloudState::eraseItem(const QString& id) {
    // The stamp must come before the erase, because the machine's id is read from the item that is
    // about to go.
    if (const Item* found = item(id))
        touchMachine(found->machineId);
    std::erase_if(m_items, [&](const Item& i) { return i.id == id; });
}

void CloudState::itemEvent(const QString& id, const QString& type, const QString& note) {
    Item* found = item(id);
    // An event for an unknown item, such as a second sewn after the item has left the queue,
    // changes nothing and emits nothing.
    if (!found)
        return;
    touchMachine(found->machineId);
    if (type == QLatin1String("sewn")) {
        eraseItem(id);
    } else if (type == QLatin1String("failed")) {
        found->status = QStringLiteral("failed");
        found->note = note;
    } else if (type == QLatin1String("loaded") && found->status == QLatin1String("queued")) {
        // The link announces a queued file on every pass until the queue stops calling it queued.
        found->status = QStringLiteral("loaded");
    }
    emit changed();
}

Label& CloudState::addLabel(const Item& item, double widthMm, double heightMm, bool noPdf) {
    // At most one label waits per item: a new one replaces the pending one, while printed ones
    // stay.
    std::erase_if(m_pending, [&](const Label& l) { return l.itemId == item.id; });
    Label& label = m_pending.emplace_back();
    label.itemId = item.id;
    label.filename = item.filename;
    label.widthMm = widthMm;
    label.heightMm = heightMm;
    label.noPdf = noPdf;
    // A new label is news for the device bound to the item's machine: it prints after its next sync.
    touchMachine(item.machineId);
    emit changed();
    return label;
}

Label* CloudState::label(const QString& itemId) {
    // A pending label wins over a printed one of the same item, so a label that is made again is
    // found with its new size.
    if (Label* pending = findIn(m_pending, [&](const Label& l) { return l.itemId == itemId; }))
        return pending;
    return findIn(m_printed, [&](const Label& l) { return l.itemId == itemId; });
}

QStringList CloudState::pendingLabelIds() const {
    QStringList ids;
    for (const Label& label : m_pending)
        ids.append(label.itemId);
    return ids;
}

void CloudState::markPrinted(const QString& itemId, const QString& by) {
    const auto it =
        std::find_if(m_pending.begin(), m_pending.end(), [&](const Label& l) { return l.itemId == itemId; });
    if (it == m_pending.end())
        return;
    // The copy must be taken before the erase destroys the entry. Printing sets no stamp, so
    // device versions stay as they were.
    Label printed = *it;
    m_pending.erase(it);
    printed.printedAt = nowMs();
    printed.printedBy = by;
    m_printed.push_back(printed);
}

void CloudState::changeSettings(std::optional<bool> printsLabels, std::optional<QString> labelMode,
                                std::optional<int> waitHoldMs) {
    if (printsLabels)
        m_settings.printsLabels = *printsLabels;
    if (labelMode)
        m_settings.labelMode = *labelMode;
    if (waitHoldMs)
        m_settings.waitHoldMs = *waitHoldMs;
    // A new hold time alone sets no stamp and leaves device versions alone. The other two count as
    // changes whenever they are given, even with the same value.
    if (printsLabels || labelMode) {
        m_settingsStamp = ++m_sequence;
        emit changed();
    }
}

// With stamps of 5 for the device, 2 for the settings and 9 for the bound machine, run id a3f
// gives a3f-9. An unbound device matches no machine, so just the first two count.
QString CloudState::versionOf(const Device& device) const {
    qint64 stamp = std::max(device.stamp, m_settingsStamp);
    for (const Machine& machine : m_machines) {
        if (machine.id == device.machineId)
            stamp = std::max(stamp, machine.stamp);
    }
    return stampText(stamp);
}

QString CloudState::stampText(qint64 stamp) const {
    return m_runId + QLatin1Char('-') + QString::number(stamp);
}

void CloudState::touchMachine(const QString& id) {
    if (Machine* found = machine(id))
        found->stamp = ++m_sequence;
}

QJsonObject CloudState::toJson() const {
    QJsonArray devices;
    for (const Device& device : m_devices) {
        devices.append(QJsonObject{
            {"token", device.token},
            {"name", device.name},
            {"type", device.type},
            {"machineId", device.machineId.isEmpty() ? QJsonValue() : QJsonValue(device.machineId)},
            {"revoked", device.revoked},
            {"pairedAt", device.pairedAt},
            {"version", versionOf(device)},
            {"lastStatus", device.lastStatusAt ? QJsonValue(device.lastStatus) : QJsonValue()},
            {"lastStatusAt", device.lastStatusAt ? QJsonValue(device.lastStatusAt) : QJsonValue()},
        });
    }
    QJsonArray machines;
    QJsonObject queues;
    for (const Machine& machine : m_machines) {
        machines.append(machineJson(machine));
        QJsonArray items;
        for (const Item* item : queue(machine.id)) {
            QJsonObject json{{"id", item->id},
                             {"filename", item->filename},
                             {"status", item->status},
                             {"size", item->content.size()}};
            if (!item->note.isEmpty())
                json.insert("note", item->note);
            items.append(json);
        }
        queues.insert(machine.id, items);
    }
    QJsonArray pending;
    for (const Label& label : m_pending)
        pending.append(labelJson(label));
    QJsonArray printed;
    for (const Label& label : m_printed)
        printed.append(labelJson(label));
    // The version here uses the newest sequence number of all, so it also moves for changes that
    // leave a given device's own version alone.
    return {
        {"devices", devices},
        {"machines", machines},
        {"queues", queues},
        {"pendingLabels", pending},
        {"printedLabels", printed},
        {"pairingCodes", QJsonArray::fromStringList(m_pairingCodes)},
        {"settings", QJsonObject{{"printsLabels", m_settings.printsLabels},
                                 {"labelMode", m_settings.labelMode},
                                 {"waitHoldMs", m_settings.waitHoldMs}}},
        {"version", stampText(m_sequence)},
    };
}

} // namespace nv::devcloud
