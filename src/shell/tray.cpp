#include "tray.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace nv::shell {

QImage trayTemplateImage() {
    constexpr int kSize = 44;
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 3.2, Qt::SolidLine, Qt::RoundCap));
    // A diamond of five cross stitches, like a small motif on a hoop.
    const QPoint cells[] = {{1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}};
    constexpr double kCell = 13.0;
    constexpr double kInset = 2.5;
    for (const QPoint& c : cells) {
        const double x = 2.5 + c.x() * kCell;
        const double y = 2.5 + c.y() * kCell;
        p.drawLine(QPointF(x + kInset, y + kInset), QPointF(x + kCell - kInset, y + kCell - kInset));
        p.drawLine(QPointF(x + kCell - kInset, y + kInset), QPointF(x + kInset, y + kCell - kInset));
    }
    return image;
}

Tray::Tray(QObject* parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(std::make_unique<QSystemTrayIcon>()) {
    QAction* show = m_menu->addAction(QStringLiteral("Open Nordvane Link"));
    show->setObjectName(QStringLiteral("show"));
    QAction* quit = m_menu->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quit"));
    connect(show, &QAction::triggered, this, [this] { emit chosen(Item::Show); });
    connect(quit, &QAction::triggered, this, [this] { emit chosen(Item::Quit); });

    QIcon icon(QPixmap::fromImage(trayTemplateImage()));
    icon.setIsMask(true); // a template image: the system recolours it for light and dark bars
    m_icon->setIcon(icon);
    m_icon->setContextMenu(m_menu.get());
    // The macOS menu bar opens the menu on a left click by itself; elsewhere it is done here.
    if (QGuiApplication::platformName() != u"cocoa") {
        connect(m_icon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger)
                        m_menu->popup(QCursor::pos());
                });
    }
}

Tray::~Tray() = default;

void Tray::show() {
    m_icon->show();
}

void Tray::setShown(bool shown) {
    m_icon->setVisible(shown);
}

bool Tray::shown() const {
    return m_icon->isVisible();
}

} // namespace nv::shell
