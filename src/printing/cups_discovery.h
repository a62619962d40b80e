#pragma once

// The read side of the spooler: which printers there are, and one printer's state. Also the small
// helpers every spooler operation shares. All calls into libcups here run on the print worker.

#include "types.h"

#include <nv/result.h>

#include <cups/cups.h>

#include <QList>
#include <QString>

#include <optional>
#include <span>

namespace nv::printing::cups {

// The printers a user may choose for labels: real queues only, ordered by display name.
QList<PrinterInfoDto> listPrinters();

// One printer's classified state; NotFound when it does not exist (or no default is set).
PrinterStatusDto printerStatus(const std::optional<QString>& queue);

// The queue a request means: the given name as it stands, or the default destination.
// Fails with "no default printer".
Result<QString> resolveQueue(const std::optional<QString>& queue);

// One attribute of a destination, as libcups reports it among the destination's options.
std::optional<QString> destOption(const char* name, const cups_dest_t& dest);

// The spooler's last error message on this thread, or "unknown CUPS error".
QString lastError();

// Pure steps of the two reads, apart from the spooler calls so they can be checked on
// destinations built in memory.

// Entries for the destinations worth offering: no instances, no merely discovered printers.
QList<PrinterInfoDto> printerEntries(std::span<const cups_dest_t> dests);
// Sorted by queue name, duplicates removed, then sorted by lower-case display name.
QList<PrinterInfoDto> printerList(QList<PrinterInfoDto> entries);
// The status of a destination that exists, given the number of its active jobs.
PrinterStatusDto statusOf(const cups_dest_t& dest, quint32 queued);

} // namespace nv::printing::cups
