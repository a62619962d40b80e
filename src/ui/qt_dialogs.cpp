/*
 * Shows a folder picker and a two-button question without blocking: each opens window-modal, and
 * its coroutine waits for the finished signal while the event loop goes on. The clipboard writer
 * beside them answers at once.
 */
#include "qt_dialogs.h"

#include "platform/drive_probe.h"

#include <QApplication>
#include <QClipboard>
#include <qcoro/qcorosignal.h>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace nv::ui {

QCoro::Task<std::optional<QString>> QtDialogs::pickFolder(QString title, std::optional<QString> startFolder) {
    // Without a folder of its own the dialog would open wherever the program was started from: the
    // flash drive, where one is plugged in, else the home folder.
    if (!startFolder) {
        auto finding = platform::firstRemovableDrive();
        startFolder = co_await std::move(finding);
    }
    const QString start = startFolder.value_or(QDir::homePath());
    auto dialog = std::make_unique<QFileDialog>(m_window, title, start);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    QPointer<QFileDialog> guard = dialog.get();
    dialog->open();
    const auto result = co_await qCoro(guard.data(), &QFileDialog::finished);
    // Accepted alone is not enough: with an empty selection first() would have no element to
    // return.
    if (!guard || result != QDialog::Accepted || guard->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return guard->selectedFiles().first();
}

QCoro::Task<bool> QtDialogs::confirm(QString title, QString message, QString accept, QString cancel) {
    auto box =
        std::make_unique<QMessageBox>(QMessageBox::Warning, title, message, QMessageBox::NoButton, m_window);
    // Keeps Qt from reading markup in the message, so a name with "<" in it shows as written.
    box->setTextFormat(Qt::PlainText);
    QPushButton* yes = box->addButton(accept, QMessageBox::AcceptRole);
    box->addButton(cancel, QMessageBox::RejectRole);
    box->setWindowModality(Qt::WindowModal);
    QPointer<QMessageBox> guard = box.get();
    box->open();
    co_await qCoro(guard.data(), &QMessageBox::finished);
    // Compares the button, since the result code of a box with custom buttons is not a plain yes
    // or no.
    co_return guard && guard->clickedButton() == yes;
}

bool QtClipboard::writeText(const QString& text) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(text);
    // setText() reports nothing, so success is judged by reading the text back.
    return clipboard->text() == text;
}

} // namespace nv::ui
