#include "elided_label.h"

#include "markup.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace nv::ui {

ElidedLabel::ElidedLabel(const QString& classes, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    if (!classes.isEmpty())
        setClasses(this, classes);
}

void ElidedLabel::setText(const QString& text) {
    m_full = text;
    updateGeometry();
    // Cut now to the room the layout will give, so the text read before the next layout pass is
    // already what is shown.
    const int room = std::min(maximumWidth(), sizeHint().width());
    const QMargins m = contentsMargins();
    showCut((width() > 0 ? std::max(width(), room) : room) - m.left() - m.right() - 2 * margin());
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    m_mode = mode;
    showCut(contentsRect().width() - 2 * margin());
}

void ElidedLabel::capTo(QWidget* cell, double share) {
    if (m_cell)
        m_cell->removeEventFilter(this);
    m_cell = cell;
    m_share = share;
    cell->installEventFilter(this);
    if (cell->width() > 0)
        setMaximumWidth(static_cast<int>(std::floor(cell->width() * m_share)));
}

QSize ElidedLabel::sizeHint() const {
    ensurePolished(); // the style sheet sets the font the text is measured in
    const QMargins m = contentsMargins();
    const int textWidth = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_full))) +
                          2 * margin() + m.left() + m.right();
    return {textWidth, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

bool ElidedLabel::event(QEvent* e) {
    const bool handled = QLabel::event(e);
    switch (e->type()) {
    case QEvent::Resize:
        showCut(contentsRect().width() - 2 * margin());
        break;
    case QEvent::FontChange:
    case QEvent::StyleChange:
        updateGeometry();
        showCut(contentsRect().width() - 2 * margin());
        break;
    default:
        break;
    }
    return handled;
}

bool ElidedLabel::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_cell && e->type() == QEvent::Resize)
        setMaximumWidth(static_cast<int>(std::floor(m_cell->width() * m_share)));
    return QLabel::eventFilter(watched, e);
}

void ElidedLabel::showCut(int width) {
    // Measured unrounded: a text that fits only when rounded down is cut by QLabel itself.
    const bool fits = width <= 0 || QFontMetricsF(font()).horizontalAdvance(m_full) <= width;
    const QString shown = fits ? m_full : fontMetrics().elidedText(m_full, m_mode, width);
    if (shown != text())
        QLabel::setText(shown);
}

} // namespace nv::ui
