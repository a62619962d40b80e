#pragma once

#include <QImage>
#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace nv::shell {

// The 44 × 44 template image of the tray: black cross stitches on a transparent ground.
QImage trayTemplateImage();

// The tray icon and its menu: "Open Nordvane Link" and "Quit", opened by a left click.
class Tray final : public QObject {
    Q_OBJECT
public:
    enum class Item { Show, Quit };

    explicit Tray(QObject* parent = nullptr);
    ~Tray() override;

    QMenu* menu() const { return m_menu.get(); }
    void show();
    // The icon comes and goes with the desktop's tray.
    void setShown(bool shown);
    bool shown() const;

signals:
    void chosen(Item item);

private:
    // The icon is destroyed before the menu it shows.
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace nv::shell
