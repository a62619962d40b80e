#pragma once

// Keeping a label queue usable without a visit to the system's printer settings.

#include <nv/result.h>

#include <cups/cups.h>

#include <QString>

#include <optional>
#include <span>

namespace nv::printing::cups {

// Resumes the printer, then makes it accept jobs. Unattended (`interactive` false) only when the
// rights are certain to be granted without asking anyone.
Result<void> resumePrinter(const std::optional<QString>& queue, bool interactive);

// Sets the queue's error policy to "retry-job" unless it already is. Never interactive.
Result<void> ensureErrorPolicy(const std::optional<QString>& queue);

// True only when every operation will be granted to this process without asking the user for
// credentials. Never asks anything itself. Operations without a known right answer false.
bool adminOpsWithoutPrompt(std::span<const ipp_op_t> operations);

// Makes every request of the calling thread that the scheduler wants a password for fail at once:
// libcups's default would read the password from the controlling terminal and block the thread.
void refusePasswordPrompts();

// The text for a request that failed because it needed a password.
extern const QString kNeedsPassword;

// The right an operation needs before it is sent unattended, or null for an operation that is not
// one of the recovery requests.
const char* adminRight(ipp_op_t operation);

} // namespace nv::printing::cups
