#pragma once

#include "engine/machine_directory.h"
#include "engine/types.h"
#include "machine_picker.h"
#include "ui/app/screen_presenter.h"

#include <qcoro/qcorotask.h>
#include <QPointer>

#include <functional>
#include <optional>

namespace nv::ui {

struct PickerContext {
    engine::ConfigPtr cfg; // the configuration at opening; its machineId is the bound machine
    std::function<QCoro::Task<void>(engine::Machine)> onUse; // the switch; throws when it failed
    std::function<void()> onCancel;
    std::function<void()> onUnauthorized;
    engine::MachineDirectory* machines = nullptr; // outlives the screen
};

// The picker's logic: binds this computer to another machine of the cloud, or to a new one.
class MachinePickerPresenter final : public ScreenPresenter {
    Q_OBJECT
public:
    explicit MachinePickerPresenter(PickerContext context, QObject* parent = nullptr);

    MachinePicker* view() const override { return m_view; }

private:
    enum class Phase { Idle, Switching, Creating };
    enum class Origin { List, Create };

    [[nodiscard]] QCoro::Task<void> load(std::optional<QString> select);
    [[nodiscard]] QCoro::Task<void> switchTo(engine::Machine machine);
    [[nodiscard]] QCoro::Task<void> create();
    void useSelected();
    void refresh();
    PickerActions actions();

    PickerContext m_ctx;
    Phase m_phase = Phase::Idle;
    Origin m_origin = Origin::List;
    std::optional<QString> m_select; // the row to choose when the list is loaded again
    QPointer<MachinePicker> m_view;
};

} // namespace nv::ui
