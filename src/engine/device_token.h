#pragma once

#include <optional>
#include <QString>

namespace nv::engine {

// A device token goes into a header line as it is: a space or a control character in it (a token file
// restored by hand with a trailing newline) would change the request. Such a token is refused with one
// of these texts instead of being sent; the token itself is never shown.
inline constexpr const char* kBadPairedToken =
    "pairing answered with an unusable device token (it holds a space or a control character)";
inline constexpr const char* kBadStoredToken =
    "the stored device token is damaged (it holds a space or a control character); pair this computer again";

bool isSendableToken(const QString& token);

} // namespace nv::engine
