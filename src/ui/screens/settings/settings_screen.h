#pragma once

#include "async/task_scope.h"
#include "engine/types.h"
#include "settings_texts.h"
#include "ui/update_texts.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;

namespace nv::async {
class Clock;
} // namespace nv::async

namespace nv::ui {

class CellButton;
class ElidedLabel;

// Which groups and cells the screen has. A screen is built for one shape; a change of shape (paired or
// not, a machine or folder set) builds a new one, everything else is applied in place.
struct SettingsShape {
    bool paired = false;
    bool machine = false;
    bool folder = false;
    bool logIn = false; // "Open at log-in", where the desktop can tell
    bool logs = false;  // "Open log folder", where there is a log folder to open

    bool operator==(const SettingsShape&) const = default;
};

// What the cells show, gathered before it is applied.
struct SettingsModel {
    QString version;
    std::optional<QString> machineName;
    std::optional<QString> machineFormat;
    std::optional<engine::Hoop> hoop; // the machine's; none: "Not set"
    std::optional<QString> folder;
    bool folderReachable = false;
    int manifestCount = 0;
    QList<engine::PrinterEntry> printers;
    std::optional<QString> printerName;
    std::optional<qint64> lastSyncAt;
    qint64 now = 0;
    std::optional<QString> lastError; // the last sync's first error
    bool opensAtLogIn = false;
    Diagnostics diagnostics; // as far as known when gathered; the copy adds what changes
};

struct SettingsActions {
    std::function<void()> openMachinePicker;
    std::function<void(std::optional<engine::Hoop>)> chooseHoop; // none: "Not set"
    std::function<void(bool reachableAtDrawing)> pickFolder;
    std::function<void(QString printerId)> choosePrinter; // empty: the default printer
    std::function<QCoro::Task<void>()> printTestLabel;    // throws when the label was not sent
    std::function<void()> checkForUpdates;
    std::function<QCoro::Task<void>()> syncNow; // ends when the sync has
    std::function<bool(Diagnostics)> copyDiagnostics;
    std::function<bool(bool on)> setOpensAtLogIn; // false: it could not be changed
    std::function<void()> openLogFolder;
    std::function<void()> unpair;
};

// The settings screen. Built once for its shape; later states are applied in place, so an open printer
// choice, the focus and a cell's passing message ("Printing…", "Copied") survive a refresh.
class SettingsScreen final : public QWidget {
    Q_OBJECT
public:
    SettingsScreen(const SettingsShape& shape, SettingsActions actions, async::Clock& clock,
                   QWidget* parent = nullptr);
    ~SettingsScreen() override;

    const SettingsShape& shape() const { return m_shape; }

    void apply(const SettingsModel& model);
    void applyMachine(const std::optional<QString>& name, const std::optional<QString>& format);
    void applyLabelMode(const std::optional<engine::LabelMode>& mode);
    void applyUpdate(const updater::UpdateState& state);
    void showFolderError(const QString& text); // empty hides it

private:
    void applyPrinters(const SettingsModel& model);
    void addHoopCells(QBoxLayout* cells);
    void applyHoop(const std::optional<engine::Hoop>& hoop);
    void showOtherHoop(bool shown);
    void applySync(const SettingsModel& model);
    [[nodiscard]] QCoro::Task<void> printTestLabel();
    [[nodiscard]] QCoro::Task<void> syncNow();
    void copyDiagnostics();

    SettingsShape m_shape;
    SettingsActions m_actions;
    async::Clock& m_clock;
    SettingsModel m_model;
    bool m_syncing = false;

    QFrame* m_machineGroup = nullptr;
    CellButton* m_machine = nullptr;
    QWidget* m_hoopRow = nullptr;
    ElidedLabel* m_hoopValue = nullptr;
    QComboBox* m_hoop = nullptr;
    QWidget* m_otherHoop = nullptr; // width and height of a hoop of another size, while "Other…" is chosen
    QSpinBox* m_hoopWidth = nullptr;
    QSpinBox* m_hoopHeight = nullptr;
    QPushButton* m_useHoop = nullptr;
    CellButton* m_folder = nullptr;
    QLabel* m_folderDot = nullptr;
    QLabel* m_folderError = nullptr;
    QFrame* m_labelsGroup = nullptr;
    QWidget* m_labelsCell = nullptr;
    ElidedLabel* m_labelsMode = nullptr;
    QWidget* m_printerRow = nullptr;
    ElidedLabel* m_printerValue = nullptr;
    QComboBox* m_printer = nullptr;
    QList<PrinterOption> m_printerOptions; // what the choice offers now
    CellButton* m_testPrint = nullptr;
    CellButton* m_check = nullptr;
    QWidget* m_updateBar = nullptr;
    QLabel* m_updateNote = nullptr; // a newer version the system's software updater installs
    CellButton* m_sync = nullptr;
    CellButton* m_copy = nullptr;
    CellButton* m_logIn = nullptr;
    CellButton* m_logs = nullptr;
    QLabel* m_syncError = nullptr;
    CellButton* m_unpair = nullptr;
    async::TaskScope m_tasks{QStringLiteral("SettingsScreen")}; // last: ends first
};

} // namespace nv::ui
