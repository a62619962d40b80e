/*
 * Switches one button and one title between a menu look and a back look. set() is the single place
 * that changes the mode: it stores the handler, restyles the button, shows or hides the title and
 * then announces the result. The button is connected once, and its click runs whichever handler
 * was stored last.
 */
#include "top_bar.h"

#include "markup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <utility>

namespace nv::ui {

namespace {

// A left-pointing chevron, 18 × 18, stroke 2.4 with round caps and joins; darker under the pointer.
QIcon backChevron() {
    // The icon holds a pixmap for each mode at 18 and 36 pixels, so Qt can pick a sharp one for
    // the screen. Through the device pixel ratio both are drawn with the same 18 × 18 coordinates.
    QIcon icon;
    for (const auto& [mode, colour] : {std::pair{QIcon::Normal, QColor(0x25, 0x63, 0xeb)},
                                       std::pair{QIcon::Active, QColor(0x1d, 0x4e, 0xd8)}}) {
        for (const qreal scale : {1.0, 2.0}) {
            QPixmap pixmap(QSize(18, 18) * scale);
            pixmap.setDevicePixelRatio(scale);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath path;
            path.moveTo(11.5, 4);
            path.lineTo(6.5, 9);
            path.lineTo(11.5, 14);
            p.drawPath(path);
            icon.addPixmap(pixmap, mode);
        }
    }
    return icon;
}

} // namespace

// The last step puts the bar into menu mode without a handler. It also emits
// settingsModeChanged(false) before anyone can have connected, so listeners must start out in the
// non-settings state themselves.
TopBar::TopBar(QWidget* parent)
    : QWidget(parent)
    , m_button(new QToolButton(this))
    , m_title(new QLabel(this)) {
    setObjectName(QStringLiteral("topbar"));
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(16, 10, 16, 0);
    box->setSpacing(4);
    m_button->setObjectName(QStringLiteral("menu"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setIconSize(QSize(18, 18));
    m_button->setAutoRaise(true); // the icon's hover colour shows only on a raised button
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setTextFormat(Qt::PlainText);
    // Before the style sheet first polishes the title: it keeps the font it found then as its base.
    setLetterSpacingEm(m_title, -0.01, 17);
    setClasses(m_title, QStringLiteral("topbar-title"));
    box->addWidget(m_button);
    box->addWidget(m_title);
    box->addStretch(1);
    // The handler is looked up at the time of the click, so set() can replace it without
    // reconnecting. An empty handler makes the click do nothing.
    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_onClick)
            m_onClick();
    });
    set(Mode::Menu, {});
}

// Mode and handler are stored first, so a slot of the signal at the end already sees the new
// mode(). The signal goes out on every call, also when the mode stays the same.
void TopBar::set(Mode mode, std::function<void()> onClick, const QString& title) {
    m_mode = mode;
    m_onClick = std::move(onClick);
    const bool back = mode == Mode::Back;
    m_button->setText(back ? QString() : QStringLiteral("☰"));
    m_button->setIcon(back ? backChevron() : QIcon());
    m_button->setToolButtonStyle(back ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
    m_button->setToolTip(back ? QStringLiteral("Back") : QStringLiteral("Menu"));
    // The back button has no text and the menu button only a symbol, so the tooltip's word serves
    // as the name for a screen reader.
    m_button->setAccessibleName(m_button->toolTip());
    // In menu mode the empty string clears the "back" class that an earlier call may have set.
    setClasses(m_button, back ? QStringLiteral("back") : QString());
    m_title->setText(title);
    m_title->setVisible(back);
    emit settingsModeChanged(back);
}

void TopBar::setButtonEnabled(bool enabled) {
    m_button->setEnabled(enabled);
}

} // namespace nv::ui
