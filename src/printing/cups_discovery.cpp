/*
 * Asks libcups which destinations exist and turns them into printer entries and status values. A
 * listing runs from cupsGetDests2 through printerEntries, which filters, to printerList, which
 * sorts and drops duplicates. A status runs from cupsGetNamedDest through activeJobs to statusOf.
 * The functions that call the spooler hold its results in scoped owners, so the destinations must
 * be copied into Qt types before those functions return.
 */
#include "cups_discovery.h"

#include "cups_deleters.h"
#include "cups_text.h"
#include "status.h"

#include <algorithm>

namespace nv::printing::cups {

namespace {

// libcups's CUPS_PRINTER_DISCOVERED: found on the network, no local queue behind it.
constexpr quint32 kDiscovered = 1u << 24;

bool onlyDiscovered(const cups_dest_t& dest) {
    const auto type = destOption("printer-type", dest);
    if (!type)
        return false;
    // A missing or unreadable type counts as not discovered, so such a printer stays in the list.
    // For example "16777220" is 16777216 + 4, has bit 24 set and is left out.
    const auto bits = parseUint32(*type);
    return bits && (*bits & kDiscovered) != 0;
}

// Counts the active jobs of all users on the queue. When the query fails, libcups returns a
// negative count, which ScopedJobs turns into 0, so a failure reads the same as an empty queue.
quint32 activeJobs(const QByteArray& queue) {
    cups_job_t* raw = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &raw, queue.constData(), 0, CUPS_WHICHJOBS_ACTIVE);
    const ScopedJobs jobs(count, raw);
    return static_cast<quint32>(jobs.count());
}

} // namespace

std::optional<QString> destOption(const char* name, const cups_dest_t& dest) {
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    if (!value)
        return std::nullopt;
    return fromCups(value);
}

QString lastError() {
    const QString message = fromCups(cupsLastErrorString());
    return message.isEmpty() ? QStringLiteral("unknown CUPS error") : message;
}

Result<QString> resolveQueue(const std::optional<QString>& queue) {
    if (queue)
        return *queue;
    // A null name asks libcups for the default destination.
    const NamedDest dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
    if (dest && dest->name && dest->name[0] != '\0')
        return fromCups(dest->name);
    return fail(QStringLiteral("no default printer"));
}

QList<PrinterInfoDto> printerEntries(std::span<const cups_dest_t> dests) {
    QList<PrinterInfoDto> entries;
    for (const cups_dest_t& dest : dests) {
        if (dest.instance || !dest.name || onlyDiscovered(dest))
            continue;
        const QString id = fromCups(dest.name);
        QString name = destOption("printer-info", dest).value_or(QString()).trimmed();
        // Without a description the queue name serves as display name: "label_printer_2" is shown
        // as "label printer 2", while the id keeps its underscores.
        if (name.isEmpty())
            name = QString(id).replace(u'_', u' ');
        entries.append(PrinterInfoDto{id, name});
    }
    return entries;
}

QList<PrinterInfoDto> printerList(QList<PrinterInfoDto> entries) {
    // The order is one of UTF-8 bytes; QString's UTF-16 order differs for characters above U+FFFF.
    const auto bytes = [](const QString& text) { return text.toUtf8(); };
    std::stable_sort(entries.begin(), entries.end(), [&](const PrinterInfoDto& a, const PrinterInfoDto& b) {
        return bytes(a.id) < bytes(b.id);
    });
    // std::unique drops only neighbours, so the sort by id has to come first. As that sort is
    // stable, the first entry of a duplicated id in the input is the one kept.
    const auto duplicate =
        std::unique(entries.begin(), entries.end(),
                    [](const PrinterInfoDto& a, const PrinterInfoDto& b) { return a.id == b.id; });
    entries.erase(duplicate, entries.end());
    // The id settles ties, so queues shown as "Label" and "label" still have a fixed order.
    std::stable_sort(entries.begin(), entries.end(), [&](const PrinterInfoDto& a, const PrinterInfoDto& b) {
        const auto left = bytes(a.name.toLower());
        const auto right = bytes(b.name.toLower());
        if (left != right)
            return left < right;
        return bytes(a.id) < bytes(b.id);
    });
    return entries;
}

QList<PrinterInfoDto> listPrinters() {
    cups_dest_t* raw = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &raw);
    const ScopedDests dests(count, raw);
    return printerList(printerEntries(dests.items()));
}

PrinterStatusDto statusOf(const cups_dest_t& dest, quint32 queued) {
    const QString queue = fromCups(dest.name);
    const int state = parseInt32(destOption("printer-state", dest).value_or(QString())).value_or(0);
    const QStringList reasons =
        status::parseCupsReasons(destOption("printer-state-reasons", dest).value_or(QString()));
    // Only the text "false" means not accepting; a missing attribute counts as accepting.
    const bool accepting =
        destOption("printer-is-accepting-jobs", dest).value_or(QString()).trimmed() != u"false";
    const QString info = destOption("printer-info", dest).value_or(QString());
    const QString name = info.trimmed().isEmpty() ? queue : info;
    return PrinterStatusDto::make(name, status::classifyCups(state, reasons, accepting), reasons, queued);
}

PrinterStatusDto printerStatus(const std::optional<QString>& queue) {
    const QString given = queue.value_or(QString());
    const auto notFound = [&given] { return PrinterStatusDto::make(given, PrinterState::NotFound, {}, 0); };
    QByteArray name;
    if (queue) {
        auto encoded = toCups(*queue);
        if (!encoded)
            return notFound();
        name = std::move(encoded).value();
    }
    const NamedDest dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue ? name.constData() : nullptr, nullptr));
    if (!dest)
        return notFound();
    // The destination's own name is used because the request may have named none and meant the
    // default.
    const QByteArray queueName = dest->name ? QByteArray(dest->name) : QByteArray();
    return statusOf(*dest, activeJobs(queueName));
}

} // namespace nv::printing::cups
