#include "cups_discovery.h"

#include "cups_deleters.h"
#include "cups_text.h"
#include "status.h"

#include <algorithm>

namespace nv::printing::cups {

namespace {

// libcups's CUPS_PRINTER_DISCOVERED: found on the network, no local queue behind it.
constexpr quint32 kDiscovered = 1u << 24;

bool only_discovered(const cups_dest_t& dest) {
    const auto type = dest_option("printer-type", dest);
    if (!type)
        return false;
    const auto bits = parse_uint32(*type);
    return bits && (*bits & kDiscovered) != 0;
}

quint32 active_jobs(const QByteArray& queue) {
    cups_job_t* raw = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &raw, queue.constData(), 0, CUPS_WHICHJOBS_ACTIVE);
    const ScopedJobs jobs(count, raw);
    return static_cast<quint32>(jobs.count());
}

} // namespace

std::optional<QString> dest_option(const char* name, const cups_dest_t& dest) {
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    if (!value)
        return std::nullopt;
    return from_cups(value);
}

QString last_error() {
    const QString message = from_cups(cupsLastErrorString());
    return message.isEmpty() ? QStringLiteral("unknown CUPS error") : message;
}

Result<QString> resolve_queue(const std::optional<QString>& queue) {
    if (queue)
        return *queue;
    const NamedDest dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
    if (dest && dest->name && dest->name[0] != '\0')
        return from_cups(dest->name);
    return fail(QStringLiteral("no default printer"));
}

QList<PrinterInfoDto> printer_entries(std::span<const cups_dest_t> dests) {
    QList<PrinterInfoDto> entries;
    for (const cups_dest_t& dest : dests) {
        if (dest.instance || !dest.name || only_discovered(dest))
            continue;
        const QString id = from_cups(dest.name);
        QString name = dest_option("printer-info", dest).value_or(QString()).trimmed();
        if (name.isEmpty())
            name = QString(id).replace(u'_', u' ');
        entries.append(PrinterInfoDto{id, name});
    }
    return entries;
}

QList<PrinterInfoDto> printer_list(QList<PrinterInfoDto> entries) {
    // The order is one of UTF-8 bytes; QString's UTF-16 order differs for characters above U+FFFF.
    const auto bytes = [](const QString& text) { return text.toUtf8(); };
    std::stable_sort(entries.begin(), entries.end(), [&](const PrinterInfoDto& a, const PrinterInfoDto& b) {
        return bytes(a.id) < bytes(b.id);
    });
    const auto duplicate =
        std::unique(entries.begin(), entries.end(),
                    [](const PrinterInfoDto& a, const PrinterInfoDto& b) { return a.id == b.id; });
    entries.erase(duplicate, entries.end());
    std::stable_sort(entries.begin(), entries.end(), [&](const PrinterInfoDto& a, const PrinterInfoDto& b) {
        const auto left = bytes(a.name.toLower());
        const auto right = bytes(b.name.toLower());
        if (left != right)
            return left < right;
        return bytes(a.id) < bytes(b.id);
    });
    return entries;
}

QList<PrinterInfoDto> list_printers() {
    cups_dest_t* raw = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &raw);
    const ScopedDests dests(count, raw);
    return printer_list(printer_entries(dests.items()));
}

PrinterStatusDto status_of(const cups_dest_t& dest, quint32 queued) {
    const QString queue = from_cups(dest.name);
    const int state = parse_int32(dest_option("printer-state", dest).value_or(QString())).value_or(0);
    const QStringList reasons =
        status::parse_cups_reasons(dest_option("printer-state-reasons", dest).value_or(QString()));
    const bool accepting =
        dest_option("printer-is-accepting-jobs", dest).value_or(QString()).trimmed() != u"false";
    const QString info = dest_option("printer-info", dest).value_or(QString());
    const QString name = info.trimmed().isEmpty() ? queue : info;
    return PrinterStatusDto::make(name, status::classify_cups(state, reasons, accepting), reasons, queued);
}

PrinterStatusDto printer_status(const std::optional<QString>& queue) {
    const QString given = queue.value_or(QString());
    const auto notFound = [&given] { return PrinterStatusDto::make(given, PrinterState::NotFound, {}, 0); };
    QByteArray name;
    if (queue) {
        auto encoded = to_cups(*queue);
        if (!encoded)
            return notFound();
        name = std::move(encoded).value();
    }
    const NamedDest dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue ? name.constData() : nullptr, nullptr));
    if (!dest)
        return notFound();
    const QByteArray queueName = dest->name ? QByteArray(dest->name) : QByteArray();
    return status_of(*dest, active_jobs(queueName));
}

} // namespace nv::printing::cups
