/*
 * Builds the fixed-size window around one empty page widget, turns close requests into hiding or
 * minimising, and logs when it is first painted. Which of the two a close request does depends on
 * a flag that can change while the program runs.
 */
#include "main_window.h"

#include <nv/build_settings.h>

#include <QCloseEvent>
#include <QLoggingCategory>
#include <QVBoxLayout>

#include <chrono>

namespace nv::shell {

namespace {
Q_LOGGING_CATEGORY(lcStartup, "nordvane.startup", QtWarningMsg)
} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
    , m_pageHost(new QWidget(this)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QString::fromUtf8(build::kProductName));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pageHost->setObjectName(QStringLiteral("page"));
    layout->addWidget(m_pageHost);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (m_hideOnClose)
        hide();
    else
        showMinimized();
}

void MainWindow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // Later repaints stop here, so each window object logs one time.
    if (m_drawn)
        return;
    m_drawn = true;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    qCInfo(lcStartup, "window first drawn at %lld us",
           static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()));
}

void show_main_window(QWidget* window) {
    if (!window)
        return;
    window->show();
    // Clears the minimised bit alone; other state flags stay as they are.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

} // namespace nv::shell
