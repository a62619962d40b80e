#pragma once

#include "engine/types.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nv::ui {

class CellButton;
class MachineList;

struct PickerActions {
    std::function<void()> cancel;
    std::function<void()> use; // "Use machine" with the chosen row
    std::function<void()> create;
    std::function<void()> chosenByUser; // a row chosen by the user, not by a drawing of the list
    std::function<void()> retry;        // "Try again" after the list could not be loaded
};

// Which controls can be used while a switch or a creation is under way.
struct PickerProgress {
    bool idle = true;
    bool switching = false;  // cancel waits for the switch's end
    bool canUse = false;     // a row other than the bound machine is chosen, and nothing runs
    bool useBusy = false;    // "Switching…" on the use button
    bool createBusy = false; // "Creating…" on the create cell
};

// The machine picker of the settings: the workshop's machines, the bound one marked, and a new one.
class MachinePicker final : public QWidget {
    Q_OBJECT
public:
    MachinePicker(PickerActions actions, const std::optional<QString>& inUse, QWidget* parent = nullptr);

    MachineList* list() const { return m_list; }
    // The new machine's name as typed, trimmed, and its format.
    QString newName() const;
    QString newFormat() const;
    void clearNewName();
    void focusNewName();

    void showLoading();
    void showRetry();
    void showMachines(std::vector<engine::Machine> machines, const QString& chosen);
    void showProgress(const PickerProgress& progress);
    void showListError(const QString& text);
    void showCreateError(const QString& text);
    void hideErrors();

private:
    void keepTabOrder();

    PickerActions m_actions;
    MachineList* m_list;
    QLabel* m_listError;
    QPushButton* m_cancel;
    QPushButton* m_use;
    QLineEdit* m_newName;
    QComboBox* m_newFormat;
    CellButton* m_create;
    QLabel* m_createError;
};

} // namespace nv::ui
