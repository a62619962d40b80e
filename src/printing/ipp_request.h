#pragma once

// One IPP request to the local scheduler, built for one operation on one queue.

#include "cups_deleters.h"

#include <nv/result.h>

#include <QByteArray>
#include <QString>

#include <optional>

namespace nv::printing::cups {

class IppRequest {
public:
    // A request with printer-uri and requesting-user-name already in its operation group.
    static Result<IppRequest> create(ipp_op_t operation, const QString& queue);

    // Adds one attribute with one text value; fails on a NUL byte or when libcups refuses it.
    Result<void> add(ipp_tag_t group, ipp_tag_t valueTag, const QString& name, const QString& value);

    // Sends the request to `resource` on the default connection and consumes it. Only
    // successful-ok, -ignored-or-substituted-attributes and -conflicting-attributes count as
    // success; the response may then be empty. Any other status answers `lastError`.
    Result<ScopedIpp> send(const char* resource) &&;

private:
    explicit IppRequest(ScopedIpp message)
        : m_message(std::move(message)) {}
    ScopedIpp m_message;
};

// "ipp://localhost/printers/" and the queue name percent-encoded byte by byte: only ASCII letters,
// digits and "-._~" stay as they are.
QByteArray printerUri(const QString& queue);

// The first value of printer-error-policy in a response, if it has one.
std::optional<QString> errorPolicyOf(ipp_t* response);

} // namespace nv::printing::cups
