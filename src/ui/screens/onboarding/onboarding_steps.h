#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace nv::ui {

// Step 1: the pairing code. Built once when the step is entered; a failure is shown in place.
class PairStep final : public QWidget {
    Q_OBJECT
public:
    explicit PairStep(std::function<void(QString code)> pair, QWidget* parent = nullptr);

    // A failed pairing: the error under the button, and the field emptied for a fresh code.
    void showError(const QString& text);
    QLineEdit* codeField() const { return m_code; }

private:
    QLineEdit* m_code;
    QLabel* m_error;
};

// Step 3: the folder the machine's files go to.
class FolderStep final : public QWidget {
    Q_OBJECT
public:
    FolderStep(const QString& machineName, std::function<void()> pick, QWidget* parent = nullptr);

    void showError(const QString& text); // empty hides it

private:
    QLabel* m_error;
};

// The configuration could not be read: what failed, and "Sync now" to try again.
class LoadErrorScreen final : public QWidget {
    Q_OBJECT
public:
    explicit LoadErrorScreen(std::function<void()> retry, QWidget* parent = nullptr);

    void showError(const QString& text);

private:
    QLabel* m_error;
};

} // namespace nv::ui
