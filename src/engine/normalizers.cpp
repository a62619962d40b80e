/*
 * Maps loosely typed JSON, header texts and file names onto the engine's own types. A value of the
 * wrong type does not throw but ends as an unknown state, an empty text, a default or no result.
 * Small local helpers decide what counts as text, as blank and as a valid label side, and the
 * public functions build on them. The list functions skip entries without an id and keep the
 * others in order. The last two functions deal with file names on a machine's drive, and nothing
 * is remembered between calls.
 */
#include "normalizers.h"

#include <cmath>
#include <limits>
#include <QJsonArray>
#include <QJsonObject>

namespace nv::engine {

namespace {

// The match is exact and case-sensitive: "held" passes, while "Held" or a number gives "unknown".
QString oneOf(const QJsonValue& value, std::initializer_list<const char16_t*> allowed) {
    if (value.isString()) {
        const QString text = value.toString();
        for (const char16_t* candidate : allowed)
            if (text == QStringView(candidate))
                return text;
    }
    return QStringLiteral("unknown");
}

bool hasNonSpace(const QString& text) {
    for (const QChar c : text)
        if (!c.isSpace())
            return true;
    return false;
}

// A missing member, a member of another type and an empty text all come back empty, so callers
// need only one isEmpty() test.
QString nonEmptyText(const QJsonValue& value) {
    return value.isString() ? value.toString() : QString();
}

std::optional<double> labelSide(const QByteArray& header) {
    bool ok = false;
    const double value = QString::fromLatin1(header).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 10 || value > 200)
        return std::nullopt;
    return value;
}

// Counted in UTF-8 bytes, not characters: 128 letters of two bytes each make 256 and are too many.
constexpr qsizetype kMaxNameBytes = 255;

// Only the part before the first dot counts, in any case, so "con.txt" and "Aux.tar.gz" are both
// reserved.
bool reservedDeviceName(const QString& name) {
    const QString stem = name.section(u'.', 0, 0).toUpper();
    if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL")
        return true;
    // Covers COM1 to COM9 and LPT1 to LPT9. The size test comes first, so that stem[3] exists;
    // "COM10" has five characters and is allowed.
    return stem.size() == 4 && (stem.startsWith(u"COM") || stem.startsWith(u"LPT")) && stem[3] >= u'1' &&
           stem[3] <= u'9';
}

} // namespace

PrinterState normalizePrinterState(const QJsonValue& value) {
    return value.isString() ? printerStateFromText(value.toString()) : PrinterState::Unknown;
}

QString normalizeJobState(const QJsonValue& value) {
    return oneOf(value, {u"pending", u"printing", u"completed", u"failed", u"unknown", u"held"});
}

// An answer that is no object still gives a usable status: the fallback name, state Unknown and no
// reasons.
PrinterStatus normalizePrinterStatus(const QJsonValue& answer, const QString& fallbackName) {
    const QJsonObject record = answer.toObject(); // anything else reads as an empty record
    PrinterStatus status;
    const QString name = nonEmptyText(record.value(u"name"));
    status.name = name.isEmpty() ? fallbackName : name;
    status.state = normalizePrinterState(record.value(u"state"));
    for (const QJsonValue reason : record.value(u"reasons").toArray())
        if (reason.isString())
            status.reasons.append(reason.toString());
    const QJsonValue queued = record.value(u"queued");
    if (queued.isDouble() && std::isfinite(queued.toDouble())) {
        // Limits the count before converting it, because casting a double outside the range of
        // quint32 is undefined. 2.9 becomes 2, -3 becomes 0 and 5e9 becomes 4294967295.
        const double whole = std::trunc(queued.toDouble());
        constexpr double kMax = std::numeric_limits<quint32>::max();
        status.queued = whole <= 0 ? 0 : whole >= kMax ? std::numeric_limits<quint32>::max() : quint32(whole);
    }
    return status;
}

QList<PrinterEntry> normalizePrinterList(const QJsonValue& answer) {
    QList<PrinterEntry> printers;
    for (const QJsonValue member : answer.toArray()) {
        const QJsonObject record = member.toObject();
        const QString id = nonEmptyText(record.value(u"id"));
        // Without an id the entry is dropped. One with a blank name stays and shows its id
        // instead: id "q1" with name "  " is listed as "q1".
        if (id.isEmpty())
            continue;
        const QString name = nonEmptyText(record.value(u"name"));
        printers.append({id, hasNonSpace(name) ? name : id});
    }
    return printers;
}

// One bad side discards the whole size, so no caller gets a width without a height.
std::optional<LabelSize> labelSizeFromHeaders(const std::optional<QByteArray>& width,
                                              const std::optional<QByteArray>& height) {
    if (!width || !height)
        return std::nullopt;
    const auto w = labelSide(*width);
    const auto h = labelSide(*height);
    if (!w || !h)
        return std::nullopt;
    return LabelSize{*w, *h};
}

// No value means that the answer named no known mode, which is different from Off.
std::optional<LabelMode> normalizeLabelMode(const QJsonValue& value) {
    const QString text = value.toString();
    if (!value.isString())
        return std::nullopt;
    if (text == u"off")
        return LabelMode::Off;
    if (text == u"manual")
        return LabelMode::Manual;
    if (text == u"auto")
        return LabelMode::Auto;
    return std::nullopt;
}

// All three members must be filled, unlike in machineFrom(), which needs only the id and leaves a
// missing name or format empty.
std::optional<Machine> normalizeBoundMachine(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject record = value.toObject();
    Machine machine{nonEmptyText(record.value(u"id")), nonEmptyText(record.value(u"name")),
                    nonEmptyText(record.value(u"format"))};
    if (machine.id.isEmpty() || !hasNonSpace(machine.name) || machine.format.isEmpty())
        return std::nullopt;
    return machine;
}

std::optional<Machine> machineFrom(const QJsonValue& value) {
    const QJsonObject o = value.toObject();
    const QString id = o.value(QLatin1String("id")).toString();
    if (id.isEmpty())
        return std::nullopt;
    return Machine{id, o.value(QLatin1String("name")).toString(),
                   o.value(QLatin1String("format")).toString()};
}

std::vector<Machine> machinesFrom(const QJsonValue& answer) {
    std::vector<Machine> machines;
    for (const QJsonValue& v : answer.toArray())
        if (auto m = machineFrom(v))
            machines.push_back(*m);
    return machines;
}

// Returns the first problem found. The checks before the driveNames test apply to every drive, so
// their order decides which reason is shown.
QString driveNameProblem(const QString& name, bool driveNames) {
    if (name.toUtf8().size() > kMaxNameBytes)
        return QStringLiteral("longer than 255 bytes");
    // The machine lists no hidden files, and a shell reads some of them at log-in.
    if (name.startsWith(u'.'))
        return QStringLiteral("begins with a dot");
    for (const QChar c : name)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            return QStringLiteral("control character");
    // A lone surrogate has no UTF-8 form: the file would be written under another name and the
    // next listing would not find it.
    if (!name.isValidUtf16())
        return QStringLiteral("not valid Unicode");
    if (!driveNames)
        return {};
    for (const QChar c : name) {
        if (QStringView(u"<>:\"/\\|?*").contains(c))
            return QStringLiteral("character ") + c;
    }
    // Windows drops these characters when it creates a file, so the file would end up under a
    // different name.
    if (name.endsWith(u'.') || name.endsWith(u' '))
        return QStringLiteral("ends with a dot or a space");
    if (reservedDeviceName(name))
        return QStringLiteral("reserved device name");
    return {};
}

// Composes first, so that "É" as one code point and as E plus an accent fold alike, and again
// afterwards because folding can leave text that is not composed. The result is for comparing
// names.
QString foldedName(const QString& name) {
    return name.normalized(QString::NormalizationForm_C)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C);
}

} // namespace nv::engine
