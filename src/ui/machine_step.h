#pragma once

#include "async/clock.h"
#include "async/task_scope.h"
#include "engine/machine_directory.h"
#include "engine/types.h"

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nv::ui {

class MachineList;

struct MachineStepContext {
    engine::ConfigPtr cfg;                        // the configuration the step was entered with
    std::function<bool()> isCurrent;              // true while this step is on screen for `cfg`
    engine::MachineDirectory* machines = nullptr; // outlives the screen
    std::function<QCoro::Task<void>(engine::ConfigUpdates)> saveConfig;
    std::function<void()> onBound;        // the machine is saved: on to the next step
    std::function<void()> onUnauthorized; // the cloud no longer knows this computer
};

// Onboarding step 2: which machine this computer is at, chosen from the workshop's list or created.
// Built once when the step is entered; loading, the list, an unreachable cloud and every error are
// shown in place, so a typed name and a chosen format survive a failure.
class MachineStep final : public QWidget {
    Q_OBJECT
public:
    // As often as the list is asked again while the cloud cannot be reached.
    static constexpr qint64 kRetryMs = 5000;

    MachineStep(MachineStepContext context, async::Clock& clock);
    ~MachineStep() override;

    MachineList* list() const { return m_list; }

private:
    [[nodiscard]] QCoro::Task<void> load();
    [[nodiscard]] QCoro::Task<void> bindChosen(engine::Machine machine);
    [[nodiscard]] QCoro::Task<void> createAndBind();
    [[nodiscard]] QCoro::Task<void> bindAndSave(engine::Machine machine);
    [[nodiscard]] QCoro::Task<void> createAndSave(QString name, QString format);
    enum class Outcome { Bound, Unauthorized, Failed };
    // Empty when the step is no longer the one shown.
    [[nodiscard]] QCoro::Task<std::optional<Outcome>> runBinding(QCoro::Task<void> binding, QString failure);
    void showUnreachable(bool unreachable);
    void showError(const QString& text);
    void keepTabOrder();

    MachineStepContext m_ctx;
    async::Clock& m_clock;
    async::TimerId m_retry = 0;
    bool m_busy = false; // a choice or a new machine is being bound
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
    async::TaskScope m_tasks{QStringLiteral("MachineStep")}; // last: ends first
};

} // namespace nv::ui
