/*
 * Paints the small square that stands for a design in an order's row and turns clicks and keys
 * into its `clicked` signal. Two setters feed it: setDesign settles the accessible name and
 * whether the button can be pressed and focused, while setPicture supplies the image that
 * paintEvent draws. Both skip the repaint when nothing changed, so a caller may repeat them at
 * each refresh. An empty summary marks a design that opens nothing, and it also drops the picture
 * held so far.
 */
#include "design_picture_button.h"

#include "designs/design_painter.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace nv::ui {

namespace {

// The look of the cards around it: their border, the order separators' grey for the placeholder,
// the muted text colour for its format name, and the blue focus ring.
const QColor kBorder(0xe2, 0xe8, 0xf0);
const QColor kPlaceholder(0xf1, 0xf5, 0xf9);
const QColor kMuted(0x94, 0xa3, 0xb8);
const QColor kFocus(0x25, 0x63, 0xeb);
constexpr qreal kRadius = 8;
constexpr int kFormatPx = 10;

} // namespace

DesignPictureButton::DesignPictureButton(QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("design-picture"));
    setFixedSize(kSide, kSide);
    setFocusPolicy(Qt::NoFocus);
}

void DesignPictureButton::setDesign(const QString& fileName, const QString& formatName,
                                    const QString& summary) {
    const bool opened = !summary.isEmpty();
    const QString name = opened ? QStringLiteral("Design of %1: %2").arg(fileName, summary)
                                : QStringLiteral("Design of %1").arg(fileName);
    // Compared on its own, because a renamed file changes the name while the format and summary
    // tested below stay equal.
    if (accessibleName() != name)
        setAccessibleName(name);
    if (m_format == formatName && m_summary == summary)
        return;
    m_format = formatName;
    m_summary = summary;
    if (!opened)
        m_picture = QImage();
    setEnabled(opened);
    setFocusPolicy(opened ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(opened ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void DesignPictureButton::setPicture(const QImage& picture) {
    // Copies of one image share their cache key and null images report 0, so clearing an empty
    // button repaints nothing.
    if (picture.cacheKey() == m_picture.cacheKey())
        return;
    m_picture = picture;
    update();
}

QSize DesignPictureButton::sizeHint() const {
    return {kSide, kSide};
}

void DesignPictureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the one-pixel border on pixel centres: for 44 px it runs from 0.5
    // to 43.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_picture.isNull()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kPlaceholder);
        painter.drawRoundedRect(box, kRadius, kRadius);
        QFont font = this->font();
        font.setPixelSize(kFormatPx);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(kMuted);
        painter.drawText(rect(), Qt::AlignCenter, m_format);
    } else {
        // The fabric the picture is drawn on fills the whole frame.
        painter.setPen(kBorder);
        painter.setBrush(designs::DesignPainter::kFabric);
        painter.drawRoundedRect(box, kRadius, kRadius);
        const QSizeF shown = m_picture.deviceIndependentSize();
        // Measured in logical pixels, so images of 36 and of 72 device pixels (ratio 2) both get a
        // margin of (44 - 36) / 2 = 4.
        const QPointF at((width() - shown.width()) / 2, (height() - shown.height()) / 2);
        painter.drawImage(at, m_picture);
    }
    if (hasFocus()) {
        painter.setPen(QPen(kFocus, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius, kRadius);
    }
}

// Space is a button's own key; Enter opens the view as well.
void DesignPictureButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace nv::ui
