#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace nv::ui {

// The bar above every screen: one button (menu "☰" or a back chevron) and a title for the back mode.
class TopBar final : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Menu, Back };

    explicit TopBar(QWidget* parent = nullptr);

    // Switches the mode and replaces the button's click handler; the title shows in back mode only.
    void set(Mode mode, std::function<void()> onClick, const QString& title = QStringLiteral("Settings"));
    void setButtonEnabled(bool enabled);
    Mode mode() const { return m_mode; }

signals:
    // The page's settings mode (lighter grey, tighter spacing) follows the back mode.
    void settingsModeChanged(bool inSettings);

private:
    QToolButton* m_button;
    QLabel* m_title;
    Mode m_mode = Mode::Menu;
    std::function<void()> m_onClick;
};

} // namespace nv::ui
