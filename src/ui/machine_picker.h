#pragma once

#include "async/task_scope.h"
#include "engine/machine_directory.h"
#include "engine/types.h"

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nv::ui {

class CellButton;
class MachineList;

struct PickerContext {
    engine::ConfigPtr cfg;        // the configuration at opening; its machineId is the bound machine
    std::function<bool()> isOpen; // the open token: true while this picker is the one on screen
    std::function<QCoro::Task<void>(engine::Machine)> onUse; // the switch; throws when it failed
    std::function<void()> onCancel;
    std::function<void()> onUnauthorized;
    engine::MachineDirectory* machines = nullptr; // outlives the screen
};

// Binds this computer to another machine of the cloud, or to a new one.
class MachinePicker final : public QWidget {
    Q_OBJECT
public:
    explicit MachinePicker(PickerContext context);

private:
    enum class Phase { Idle, Switching, Creating };
    enum class Origin { List, Create };

    [[nodiscard]] QCoro::Task<void> load(std::optional<QString> select);
    [[nodiscard]] QCoro::Task<void> switchTo(engine::Machine machine);
    [[nodiscard]] QCoro::Task<void> create();
    void useSelected();
    void refresh();
    void hideErrors();
    void keepTabOrder();

    PickerContext m_ctx;
    Phase m_phase = Phase::Idle;
    Origin m_origin = Origin::List;
    MachineList* m_list;
    QLabel* m_listError;
    QPushButton* m_cancel;
    QPushButton* m_use;
    QLineEdit* m_newName;
    QComboBox* m_newFormat;
    CellButton* m_create;
    QLabel* m_createError;
    async::TaskScope m_tasks{QStringLiteral("MachinePicker")}; // last: ends first
};

} // namespace nv::ui
