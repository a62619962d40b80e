#pragma once

#include "engine/types.h"

#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nv::ui {

class MachineList;

// Onboarding step 2: which machine this computer is at, chosen from the workshop's list or created.
// Built once when the step is entered; loading, the list, an unreachable cloud and every error are
// shown in place, so a typed name and a chosen format survive a failure.
class MachineStep final : public QWidget {
    Q_OBJECT
public:
    // `choose`: "Continue" with the chosen machine; `create`: "Create & connect".
    MachineStep(std::function<void(engine::Machine)> choose, std::function<void()> create,
                QWidget* parent = nullptr);

    MachineList* list() const { return m_list; }
    // The new machine's name as typed, trimmed, and its format.
    QString newName() const;
    QString newFormat() const;
    void focusName();

    void showLoading();
    void showMachines(std::vector<engine::Machine> machines);
    void showUnreachable(bool unreachable);
    void showError(const QString& text);
    void hideError();

private:
    void keepTabOrder();

    QLabel* m_sub;
    QWidget* m_listCard;
    MachineList* m_list;
    QPushButton* m_go;
    QWidget* m_gap;
    QWidget* m_createCard;
    QLineEdit* m_name;
    QComboBox* m_format;
    QPushButton* m_create;
    QLabel* m_error;
    QWidget* m_unreachable;
};

} // namespace nv::ui
