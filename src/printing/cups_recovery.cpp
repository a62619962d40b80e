/*
 * Brings a stopped queue back into service and sets its error policy by sending IPP requests to
 * the scheduler. Both operations resolve the queue first, and unattended changes are sent only
 * after adminOpsWithoutPrompt has agreed to the operations involved. Requests that change
 * something go to the admin path, while the policy query goes to the root path. Each failure ends
 * the sequence, and steps already completed are not undone.
 */
#include "cups_recovery.h"

#include "cups_discovery.h"
#include "ipp_request.h"

namespace nv::printing::cups {

const QString kNeedsPassword = QStringLiteral("needs an administrator password");

namespace {

// A null answer tells libcups that there is no password, so it gives up authenticating instead of
// asking.
const char* noPassword(const char*, http_t*, const char*, const char*, void*) {
    return nullptr;
}
const QString kRetryJob = QStringLiteral("retry-job");
const char* const kAdmin = "/admin/";

Failure stepFailed(const QString& queue, const QString& step, const QString& error) {
    return fail(queue + QStringLiteral(": ") + step + QStringLiteral(": ") + error);
}

} // namespace

const char* adminRight(ipp_op_t operation) {
    switch (operation) {
    case IPP_OP_RESUME_PRINTER:
    case IPP_OP_CUPS_ACCEPT_JOBS:
        return "system.print.operator";
    case IPP_OP_CUPS_ADD_MODIFY_PRINTER:
        return "system.print.admin";
    // Null makes adminOpsWithoutPrompt answer false, so a new unattended operation needs its own
    // case here first.
    default:
        return nullptr;
    }
}

void refusePasswordPrompts() {
    cupsSetPasswordCB2(noPassword, nullptr);
}

Result<void> resumePrinter(const std::optional<QString>& queue, bool interactive) {
    auto resolved = resolveQueue(queue);
    if (!resolved)
        return fail(resolved.error());
    const QString& name = resolved.value();
    static constexpr ipp_op_t kOperations[] = {IPP_OP_RESUME_PRINTER, IPP_OP_CUPS_ACCEPT_JOBS};
    // Both rights are checked before either request is sent, so a missing right cannot leave the
    // printer resumed but still rejecting jobs.
    if (!interactive && !adminOpsWithoutPrompt(kOperations))
        return stepFailed(name, QStringLiteral("resume"), kNeedsPassword);

    auto request = IppRequest::create(IPP_OP_RESUME_PRINTER, name);
    if (!request)
        return fail(request.error());
    if (auto response = std::move(request).value().send(kAdmin); !response)
        return stepFailed(name, QStringLiteral("resume"), response.error());

    // Resuming and accepting jobs are separate states in the scheduler, hence the second request.
    // If it fails, the printer stays resumed.
    request = IppRequest::create(IPP_OP_CUPS_ACCEPT_JOBS, name);
    if (!request)
        return fail(request.error());
    if (auto response = std::move(request).value().send(kAdmin); !response)
        return stepFailed(name, QStringLiteral("accept jobs"), response.error());
    return {};
}

Result<void> ensureErrorPolicy(const std::optional<QString>& queue) {
    auto resolved = resolveQueue(queue);
    if (!resolved)
        return fail(resolved.error());
    const QString& name = resolved.value();

    auto query = IppRequest::create(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
    if (!query)
        return fail(query.error());
    if (auto added =
            query.value().add(IPP_TAG_OPERATION, IPP_TAG_KEYWORD, QStringLiteral("requested-attributes"),
                              QStringLiteral("printer-error-policy"));
        !added)
        return fail(added.error());
    auto attributes = std::move(query).value().send("/");
    if (!attributes)
        return fail(name + QStringLiteral(": ") + attributes.error());
    // A queue that already has the policy returns here, before any right is checked, so it
    // succeeds even for users who could not change it.
    if (errorPolicyOf(attributes.value().get()) == kRetryJob)
        return {};

    static constexpr ipp_op_t kOperations[] = {IPP_OP_CUPS_ADD_MODIFY_PRINTER};
    if (!adminOpsWithoutPrompt(kOperations))
        return stepFailed(name, QStringLiteral("set error policy"), kNeedsPassword);

    auto change = IppRequest::create(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
    if (!change)
        return fail(change.error());
    if (auto added = change.value().add(IPP_TAG_PRINTER, IPP_TAG_NAME, QStringLiteral("printer-error-policy"),
                                        kRetryJob);
        !added)
        return fail(added.error());
    if (auto response = std::move(change).value().send(kAdmin); !response)
        return stepFailed(name, QStringLiteral("set error policy"), response.error());
    return {};
}

} // namespace nv::printing::cups
