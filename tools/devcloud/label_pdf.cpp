/*
 * Builds a one-page PDF in memory, without a PDF library. Type sizes are derived from the label's
 * size and the text lengths, the drawing commands are written, and five numbered objects are
 * wrapped around them, followed by the cross-reference table. The order matters: the commands must
 * be complete before their length is written into the stream object, and the table needs the byte
 * position at which each object was appended.
 */
#include "label_pdf.h"

#include <algorithm>
#include <vector>

namespace nv::devcloud {

namespace {

// PDF measures in points, 72 to the inch of 25.4 mm: a 100 mm label is 283.46 points wide.
constexpr double kPointsPerMm = 72.0 / 25.4;

// Fixed notation, because PDF numbers may not have an exponent.
QByteArray number(double value) {
    return QByteArray::number(value, 'f', 2);
}

// A PDF literal string: printable ASCII with its three special characters escaped.
QByteArray pdfString(const QString& text) {
    QByteArray out = "(";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'(' || u == u')' || u == u'\\')
            out += '\\';
        // Works per UTF-16 unit, so a character stored as a surrogate pair shows as two question
        // marks.
        out += (u >= 0x20 && u < 0x7F) ? char(u) : '?';
    }
    return out + ')';
}

// The position is the start of the baseline, counted from the page's lower left corner. /F1 must
// match the font name in the page's resources.
QByteArray textLine(double size, double x, double y, const QString& text) {
    return "BT /F1 " + number(size) + " Tf " + number(x) + ' ' + number(y) + " Td " + pdfString(text) +
           " Tj ET\n";
}

} // namespace

QByteArray labelPdf(double widthMm, double heightMm, const QString& title, const QString& detail) {
    const double width = widthMm * kPointsPerMm;
    const double height = heightMm * kPointsPerMm;
    const double margin = std::min(width, height) * 0.06;
    // Helvetica averages a little over half an em per character.
    const auto fit = [&](const QString& text) {
        // Solves 0.56 * size * characters = usable width for the size. Counting at least one
        // character avoids a division by zero for empty text.
        return (width - 2 * margin) / (0.56 * double(std::max<qsizetype>(text.size(), 1)));
    };
    // On a 100 x 50 mm label a ten-character title could be 47.58 points wide-fitted, but 16% of
    // the height allows 22.68, so 22.68 is used. The 4-point minimum is applied last and wins over
    // the fit.
    const double titleSize = std::max(4.0, std::min(height * 0.16, fit(title)));
    const double detailSize = std::max(4.0, std::min({height * 0.07, titleSize * 0.6, fit(detail)}));

    // "re" takes a corner, a width and a height: starting half a margin in, the frame is one whole
    // margin smaller than the page.
    QByteArray content = "0.8 w " + number(margin / 2) + ' ' + number(margin / 2) + ' ' +
                         number(width - margin) + ' ' + number(height - margin) + " re S\n";
    content += textLine(titleSize, margin, height - margin - titleSize, title);
    // y grows upwards, so lower lines subtract more: 1.6 detail sizes leave one for the letters
    // and 0.6 as a gap below the title's baseline.
    content += textLine(detailSize, margin, height - margin - titleSize - 1.6 * detailSize, detail);

    // The object at index i gets number i + 1, and references such as "4 0 R" rely on that;
    // reordering the list means renumbering them.
    const std::vector<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(width) + ' ' + number(height) +
            "] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };

    QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<qsizetype> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Must be read before the append, as the table needs the position where the object begins.
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(qulonglong(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // One more than the objects, for the free entry number 0 that heads the table.
    pdf += "xref\n0 " + QByteArray::number(qulonglong(objects.size() + 1)) + "\n";
    // Every cross-reference entry is exactly 20 bytes, its line end included.
    pdf += "0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(qulonglong(objects.size() + 1)) + " /Root 1 0 R >>\n";
    // Readers start from the end of the file and use this offset to find the "xref" keyword.
    pdf += "startxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace nv::devcloud
