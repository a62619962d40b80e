#pragma once

#include <QWidget>

namespace nv::shell {

// The program's one window, labelled "main": 420 × 680, not resizable. A close request never closes
// it: with a tray icon the window hides; without one it minimises, so it can always be found again.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 680;

    explicit MainWindow(QWidget* parent = nullptr);

    // Where the page draws its screens.
    QWidget* pageHost() const { return m_pageHost; }
    void setHideOnClose(bool hide) { m_hideOnClose = hide; }
    bool hideOnClose() const { return m_hideOnClose; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* m_pageHost;
    bool m_hideOnClose = true;
};

// Brings the window to the front: show, un-minimise, focus. Does nothing without a window.
void show_main_window(QWidget* window);

} // namespace nv::shell
