/*
 * Converts text between Qt and libcups and reads the decimal numbers found in spooler attributes
 * and job ids. Both number parsers share parseDecimal, which handles white space, sign and digits,
 * and then apply the range of their own type. Failed parses give an empty optional, so callers
 * choose the fallback.
 */
#include "cups_text.h"

#include <limits>

namespace nv::printing::cups {

QString fromCups(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

Result<QByteArray> toCups(const QString& text) {
    if (text.contains(QChar(u'\0')))
        return fail(QStringLiteral("invalid name: ") + quoted(text));
    return text.toUtf8();
}

QString quoted(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\0':
            out += QStringLiteral("\\0");
            break;
        default:
            if (c.category() == QChar::Other_Control)
                out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
            else
                out += c;
        }
    }
    return out + u'"';
}

namespace {

// Digits with an optional sign, as a value wide enough to check either range.
std::optional<qint64> parseDecimal(QStringView text, bool allowMinus) {
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || (allowMinus && text.front() == u'-'))) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // Checking after each digit keeps the value within 32 bits, so the next multiplication by
        // ten cannot overflow 64 bits however long the text is.
        if (value > std::numeric_limits<quint32>::max())
            return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace

std::optional<qint32> parseInt32(QStringView text) {
    const auto value = parseDecimal(text, true);
    // The shared parser admits magnitudes up to 4294967295, so the signed range is checked here:
    // "-2147483648" passes and "2147483648" does not.
    if (!value || *value < std::numeric_limits<qint32>::min() || *value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(*value);
}

std::optional<quint32> parseUint32(QStringView text) {
    const auto value = parseDecimal(text, false);
    if (!value)
        return std::nullopt;
    return static_cast<quint32>(*value);
}

} // namespace nv::printing::cups
