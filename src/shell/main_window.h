#pragma once

#include <QWidget>

namespace nv::shell {

// The moment the window is first drawn, in microseconds since the epoch, goes to the log category
// "nordvane.startup" (off unless QT_LOGGING_RULES="nordvane.startup.info=true"): a launcher that notes
// when it started the program can tell how long start-up took as a person sees it.
//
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
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_pageHost;
    bool m_hideOnClose = true;
    bool m_drawn = false;
};

// Brings the window to the front: show, un-minimise, focus. Does nothing without a window.
void show_main_window(QWidget* window);

} // namespace nv::shell
