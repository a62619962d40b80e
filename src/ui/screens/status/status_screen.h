#pragma once

#include "core/status_texts.h"
#include "engine/sync_cycle.h"
#include "engine/sync_loop.h"
#include "engine/types.h"
#include "labels/printer_view.h"
#include "ui/update_texts.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QBoxLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nv::ui {

// Everything the status screen shows, read from the app state at each drawing.
struct StatusModel {
    const engine::LinkConfig& config;
    const engine::LastSync& lastSync;
    const engine::SyncState& syncState;
    const labels::PrinterView& printer;
    int pendingLabelCount = 0;
    QString osFamily;
    const updater::UpdateState& update;
    std::optional<QString> noteEditingId;  // the order whose problem note is being typed
    std::optional<QString> sendingEventId; // the order whose event is being sent
    bool trayAvailable = true;             // the subtitle tells where the program lives
    QString noteText = {};  // what the open note held when a screen last showed it: the field opens with it
    int heldLabelCount = 0; // labels whose job ended with a label fault
};

struct StatusActions {
    std::function<void()> syncNow;
    std::function<void()> resumePrinter;
    std::function<void(QString id)> sewn;
    std::function<void(QString id)> problem;
    std::function<void(QString id, QString note)> saveNote;
    std::function<void()> printHeldLabels{}; // "Print waiting labels"
};

class DesignPictures;
class DesignView;
class ElidedLabel;
class ProgressBar;
class WrappingLabel;

// The status screen. Built once when the screen is entered; every later state is applied in place, so
// what the operator is doing survives a sync, a printer change or an update event: the scroll
// position, the focus, and a problem note being typed (also while the window is hidden).
class StatusScreen final : public QWidget {
    Q_OBJECT
public:
    explicit StatusScreen(StatusActions actions, QWidget* parent = nullptr);
    // With a picture of each order's design from `pictures` (which outlives the screen).
    StatusScreen(StatusActions actions, DesignPictures* pictures, QWidget* parent = nullptr);
    ~StatusScreen() override;

    void apply(const StatusModel& model);

    // The problem note's field of the order whose note is open, if any.
    QLineEdit* openNote() const;
    // The larger view of a design, while it is open.
    DesignView* openView() const;

private:
    struct Order;
    Order& orderFor(const engine::SyncFile& file);
    void applyOrder(Order& order, const engine::SyncFile& file, const StatusModel& model, bool last);
    void applyOrders(const StatusModel& model);
    void applyPrinter(const StatusModel& model);
    void applyUpdate(const updater::UpdateState& update);
    void keepTabOrder();
    void showPicture(Order& order);
    void openDesign(const QString& id);

    StatusActions m_actions;
    QLabel* m_subtitle = nullptr;
    QLabel* m_onlineDot = nullptr;
    QLabel* m_online = nullptr;
    QLabel* m_syncedAt = nullptr;
    ElidedLabel* m_machine = nullptr;
    ElidedLabel* m_folder = nullptr;
    QWidget* m_printer = nullptr;
    ElidedLabel* m_printerState = nullptr;
    QWidget* m_resumeRow = nullptr;
    QPushButton* m_resume = nullptr;
    QLabel* m_resumeError = nullptr;
    QWidget* m_heldRow = nullptr;
    QPushButton* m_printHeld = nullptr;
    WrappingLabel* m_errors = nullptr;
    QWidget* m_update = nullptr;
    QLabel* m_updateText = nullptr;
    ProgressBar* m_updateBar = nullptr;
    QWidget* m_ordersPlace = nullptr; // the orders card and the gap below it
    QBoxLayout* m_orderList = nullptr;
    QLabel* m_nothingWaiting = nullptr;
    QLabel* m_more = nullptr;
    QPushButton* m_sync = nullptr;
    std::map<QString, std::unique_ptr<Order>> m_orders; // by order id, the ones shown
    std::vector<QString> m_orderSequence;               // their order on screen
    DesignPictures* m_pictures = nullptr;
    QString m_designFolder;                // the machine's folder, where the designs' files are
    std::optional<engine::Hoop> m_hoop;    // the machine's, drawn around a design in the larger view
    bool m_folderReachable = false;        // at the last sync
    std::optional<qint64> m_lastSyncShown; // the last sync shown: a new one tries unread designs again
    QPointer<DesignView> m_view;
};

// Builds a status screen showing `model`.
QWidget* buildStatusScreen(const StatusModel& model, const StatusActions& actions);

using core::printerStatusText;
using core::reasonText;
using core::shownErrors;
// The time of day of the last sync in the user's locale, with seconds; "…" before the first.
QString lastSyncTimeText(const std::optional<qint64>& at);

} // namespace nv::ui
