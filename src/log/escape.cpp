/*
 * Makes outside text fit for a single log line by writing out control and direction characters,
 * and puts names in quotes with a clear end.
 */
#include "escape.h"

#include <algorithm>

namespace nv::logging {

namespace {

// Tests single UTF-16 units; the ranges contain no surrogates, so characters stored as pairs pass
// through whole.
bool needsEscape(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f || c == 0x2028 ||
           c == 0x2029 || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString escapeControls(QStringView text) {
    // Almost every line has nothing to escape.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return needsEscape(c.unicode()); }))
        return text.toString();
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (!needsEscape(code))
            out += c;
        else if (code < 0x80)
            out += QStringLiteral("\\x%1").arg(static_cast<uint>(code), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u{%1}").arg(static_cast<uint>(code), 0, 16);
    }
    return out;
}

QString quoted(QStringView name) {
    QString inner;
    inner.reserve(name.size() + 2);
    for (const QChar c : name) {
        // Backslashes are doubled before controls are escaped: a real TAB becomes \x09, while a
        // name holding those four characters becomes \\x09.
        if (c == u'"' || c == u'\\')
            inner += u'\\';
        inner += c;
    }
    return u'"' + escapeControls(inner) + u'"';
}

} // namespace nv::logging
