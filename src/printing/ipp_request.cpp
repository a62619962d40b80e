/*
 * Builds, sends and reads IPP messages for the local scheduler. IppRequest::create allocates the
 * message and puts in the two attributes each request carries, using the same add that callers use
 * for further ones. The message then goes out through send, which works on an rvalue because the
 * request is spent afterwards.
 */
#include "ipp_request.h"

#include "cups_discovery.h"
#include "cups_recovery.h"
#include "cups_text.h"

namespace nv::printing::cups {

namespace {

// ASCII ranges spelled out do not depend on the locale, and the bytes of a non-ASCII character
// fail all of them.
bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

// Works on UTF-8 bytes, not characters: "Büro 1" ends as "B%C3%BCro%201". A slash becomes %2F, so
// a name cannot add a path segment.
QByteArray printerUri(const QString& queue) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray uri = "ipp://localhost/printers/";
    for (const char c : queue.toUtf8()) {
        if (unreserved(c)) {
            uri += c;
        } else {
            // Where char is signed, byte 0xC3 is -61 and shifting it would give a negative index
            // into kHex.
            const auto byte = static_cast<unsigned char>(c);
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        }
    }
    return uri;
}

Result<IppRequest> IppRequest::create(ipp_op_t operation, const QString& queue) {
    ScopedIpp message(ippNewRequest(operation));
    if (!message)
        return fail(QStringLiteral("ippNewRequest failed"));
    IppRequest request(std::move(message));
    // ippNewRequest has already added charset and language, which IPP wants ahead of the
    // printer-uri.
    if (auto added = request.add(IPP_TAG_OPERATION, IPP_TAG_URI, QStringLiteral("printer-uri"),
                                 QString::fromLatin1(printerUri(queue)));
        !added)
        return fail(added.error());
    if (auto added = request.add(IPP_TAG_OPERATION, IPP_TAG_NAME, QStringLiteral("requesting-user-name"),
                                 fromCups(cupsUser()));
        !added)
        return fail(added.error());
    return request;
}

Result<void> IppRequest::add(ipp_tag_t group, ipp_tag_t valueTag, const QString& name, const QString& value) {
    // Both texts are converted before the message is touched, so a refused one leaves it
    // unchanged.
    auto nameText = toCups(name);
    if (!nameText)
        return fail(nameText.error());
    auto valueText = toCups(value);
    if (!valueText)
        return fail(valueText.error());
    if (!ippAddString(m_message.get(), group, valueTag, nameText.value().constData(), nullptr,
                      valueText.value().constData()))
        return fail(QStringLiteral("ippAddString %1 failed").arg(name));
    return {};
}

Result<ScopedIpp> IppRequest::send(const char* resource) && {
    // cupsDoRequest frees the request whatever happens.
    ScopedIpp response(cupsDoRequest(CUPS_HTTP_DEFAULT, m_message.release(), resource));
    // Read at once, before another libcups call on this thread replaces it.
    const int status = cupsLastError();
    // The password callback gives none, so a request that wants one ends as cancelled.
    if (status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED || status == IPP_STATUS_ERROR_NOT_AUTHORIZED)
        return fail(kNeedsPassword);
    if (status < IPP_STATUS_OK || status > IPP_STATUS_OK_CONFLICTING)
        return fail(lastError());
    return response;
}

std::optional<QString> errorPolicyOf(ipp_t* response) {
    if (!response)
        return std::nullopt;
    // IPP_TAG_ZERO matches an attribute of whatever value type.
    ipp_attribute_t* attr = ippFindAttribute(response, "printer-error-policy", IPP_TAG_ZERO);
    if (!attr)
        return std::nullopt;
    const char* value = ippGetString(attr, 0, nullptr);
    if (!value)
        return std::nullopt;
    return fromCups(value);
}

} // namespace nv::printing::cups
