/*
 * Lays out plain text in lines by hand and paints those lines itself, with an optional limit on
 * their number. wrapPlainText() does the breaking, and both the height calculation and the
 * painting go through linesFor(), so the space a layout reserves matches what is drawn. Nothing is
 * cached: the lines are worked out again for each size request and each paint.
 */
#include "wrapping_label.h"

#include "markup.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace nv::ui {

// Works in two passes: first every line is recorded, then the recorded lines are turned into
// strings. A maxLines of 0 or less means no limit.
QStringList wrapPlainText(const QString& text, const QFont& font, int width, int maxLines) {
    // Positions in the whole text, not copies, so that the last shown line can pick up everything
    // from its start onwards.
    struct Line {
        qsizetype start;
        qsizetype length;
    };
    std::vector<Line> lines;
    qsizetype paragraphStart = 0;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QStringView paragraph : QStringView(text).split(u'\n')) {
        const qsizetype paragraphEnd = paragraphStart + paragraph.size();
        if (paragraph.isEmpty()) {
            // An empty paragraph still counts as a line, which keeps blank lines in the text.
            lines.push_back({paragraphStart, 0});
        } else {
            QTextLayout layout(paragraph.toString(), font);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // A width of zero or less is raised to 1; words are then broken between
                // characters.
                line.setLineWidth(std::max(1, width));
                lines.push_back({paragraphStart + line.textStart(), line.textLength()});
            }
            layout.endLayout();
        }
        // Skips the line break itself: in "ab\ncd" the first paragraph ends at 2 and the second
        // starts at 3.
        paragraphStart = paragraphEnd + 1;
    }
    QStringList shown;
    const bool cut = maxLines > 0 && static_cast<qsizetype>(lines.size()) > maxLines;
    const qsizetype count = cut ? maxLines : static_cast<qsizetype>(lines.size());
    for (qsizetype i = 0; i < count; ++i) {
        const Line& line = lines[static_cast<std::size_t>(i)];
        if (cut && i + 1 == count) {
            // The rest of the text from this line on, cut to one line.
            const QString rest = text.mid(line.start).replace(u'\n', u' ');
            const QFontMetricsF metrics(font);
            QString last = metrics.elidedText(rest, Qt::ElideRight, width);
            if (last == rest) { // it fits, but lines follow: room for the "…" as well
                // The second try has less room by the width of the "…". If the text has to be cut,
                // the result already ends in "…"; if it still fits whole, the sign is added below
                // and stays within the width.
                last = metrics.elidedText(rest, Qt::ElideRight, width - metrics.horizontalAdvance(u'…'));
                if (!last.endsWith(u'…'))
                    last += u'…';
            }
            shown << last;
        } else {
            // A wrapped line includes the spaces at its break, which are trimmed here. Spaces at
            // the start of a line go as well.
            shown << text.mid(line.start, line.length).trimmed();
        }
    }
    return shown;
}

WrappingLabel::WrappingLabel(const QString& classes, int maxLines, QWidget* parent)
    : QLabel(parent)
    , m_maxLines(maxLines) {
    setTextFormat(Qt::PlainText);
    if (!classes.isEmpty())
        setClasses(this, classes);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth(), and the label would not get
    // taller as it narrows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList WrappingLabel::linesFor(int textWidth) const {
    ensurePolished(); // the style sheet sets the font the text is measured in
    return wrapPlainText(text(), font(), textWidth, m_maxLines);
}

int WrappingLabel::heightFor(int lineCount) const {
    const QMargins m = contentsMargins();
    // An empty label keeps the height of one line. Rounding up is done once for the sum, so three
    // lines of 14.4 px take 44 px and not 45.
    const int lines = std::max(1, lineCount);
    return static_cast<int>(std::ceil(lines * QFontMetricsF(font()).lineSpacing())) + m.top() + m.bottom() +
           2 * margin();
}

int WrappingLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // The side margins come off before wrapping and heightFor() adds the vertical ones back, so
    // `width` and the result are both for the whole widget.
    return heightFor(linesFor(width - m.left() - m.right() - 2 * margin()).size());
}

QSize WrappingLabel::sizeHint() const {
    ensurePolished();
    const QMargins m = contentsMargins();
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    // The ideal width holds the longest paragraph unwrapped; the line limit plays no part in it.
    for (const QStringView paragraph : QStringView(text()).split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(paragraph.toString()));
    const int width = static_cast<int>(std::ceil(widest)) + m.left() + m.right() + 2 * margin();
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
    ensurePolished();
    const QMargins m = contentsMargins();
    // Room for a letter and the "…" that cuts it.
    const int width =
        static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(QStringLiteral("W…"))));
    return {width + m.left() + m.right() + 2 * margin(), heightFor(1)};
}

QStringList WrappingLabel::shownLines() const {
    // Takes off the same margins as heightForWidth(), so the painted lines break where the
    // measured ones did.
    return linesFor(contentsRect().width() - 2 * margin());
}

void WrappingLabel::paintEvent(QPaintEvent* event) {
    // Calls QFrame and skips QLabel, which would draw the text a second time with its own line
    // breaks.
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetricsF metrics(font());
    // drawText() at a point takes the baseline, so the first line starts one ascent below the top
    // edge.
    qreal y = area.top() + metrics.ascent();
    for (const QString& line : shownLines()) {
        painter.drawText(QPointF(area.left(), y), line);
        y += metrics.lineSpacing();
    }
}

} // namespace nv::ui
