/*
 * Scans the received headers in order, so duplicates yield the earliest, and an empty value still
 * counts as present.
 */
#include "http_client.h"

namespace nv::net {

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

} // namespace nv::net
