/*
 * Tells whether a token can be sent: whitespace, control and format characters anywhere make it
 * unfit, while an empty token passes.
 */
#include "device_token.h"

#include <algorithm>

namespace nv::engine {

bool isSendableToken(const QString& token) {
    return std::none_of(token.begin(), token.end(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    });
}

} // namespace nv::engine
