/*
 * Builds the status screen as a tree of Qt widgets from one reading of the model, and words the
 * printer, error and time texts it shows. buildStatusScreen stacks a heading, an info card, an
 * orders card and the sync button, and the helpers above it return parentless widgets that the
 * layouts they are added to adopt. Nothing here watches the model: a change shows when the screen
 * is built again. Button handlers copy the callback and the order id they need, so they don't
 * depend on the model or the actions outliving the build.
 */
#include "status_screen.h"

#include "markup.h"
#include "progress_bar.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace nv::ui {

namespace {

constexpr int kMaxErrors = 3;
constexpr int kMaxOrders = 6;
// Serves both as the folder label's maximum width and as the width its text is elided to; the two
// must stay equal or the text is cut twice or too early.
constexpr int kFolderWidth = 220;

// Puts the two sides at opposite edges by means of the stretch between them. When leftWidget is
// given it takes the place of the text, and left is ignored.
QWidget* row(const QString& left, QWidget* right, QWidget* leftWidget = nullptr) {
    auto* w = new QWidget;
    setClasses(w, QStringLiteral("row"));
    auto* box = new QHBoxLayout(w);
    box->setContentsMargins(0, 6, 0, 6);
    box->setSpacing(0);
    if (leftWidget)
        box->addWidget(leftWidget);
    else
        box->addWidget(label(left));
    box->addStretch(1);
    box->addWidget(right);
    return w;
}

// The dot and the word are packed into one widget so that row() can treat them as its left side;
// the sync time goes to the right.
QWidget* onlineRow(bool online, const QString& time) {
    auto* left = new QWidget;
    auto* box = new QHBoxLayout(left);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    auto* dot = new QLabel;
    setClasses(dot, online ? QStringLiteral("status-dot ok") : QStringLiteral("status-dot bad"));
    dot->setObjectName(QStringLiteral("online-dot"));
    box->addWidget(dot);
    auto* state =
        label(online ? QStringLiteral("Online") : QStringLiteral("Offline"), QStringLiteral("bold"));
    state->setObjectName(QStringLiteral("online"));
    box->addWidget(state);
    auto* when = label(time);
    when->setObjectName(QStringLiteral("synced-at"));
    return row({}, when, left);
}

// Needs view.status to be set, since it is dereferenced without a test here; buildStatusScreen
// checks it before calling.
QWidget* printerRows(const StatusModel& model, const StatusActions& actions) {
    const auto& view = model.printer;
    auto* w = new QWidget;
    auto* box = new QVBoxLayout(w);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    const engine::PrinterStatus& status = *view.status;
    // A state this code has no words for also counts as needing attention, so "Unknown" is drawn
    // with the attn class just like "Offline".
    const bool attention = status.state != u"ready" && status.state != u"printing";
    auto* value = label(printerStatusText(status, model.pendingLabelCount),
                        attention ? QStringLiteral("bold attn") : QStringLiteral("bold"));
    value->setObjectName(QStringLiteral("printer-state"));
    // The label carries plain words, while the tooltip keeps the printer's name and its raw
    // reasons. With the reason "media-empty" in the error state, the label says "Out of labels"
    // and the tooltip ends in "— media-empty".
    value->setToolTip(plainToolTip(status.reasons.isEmpty()
                                       ? status.name
                                       : status.name + QStringLiteral(" — ") + status.reasons.join(u", ")));
    box->addWidget(row(QStringLiteral("Printer"), value));
    if (view.resumeOffered) {
        auto* confirm = new QWidget;
        setClasses(confirm, QStringLiteral("confirm"));
        auto* cbox = new QHBoxLayout(confirm);
        cbox->setContentsMargins(0, 6, 0, 0);
        auto* resume = button(QStringLiteral("resume"),
                              view.resuming ? QStringLiteral("Resuming…") : QStringLiteral("Resume printer"),
                              QStringLiteral("mini warn"));
        // Disabled while a resume is under way, so a second click can't ask for another one; the
        // changed caption tells the user why.
        resume->setEnabled(!view.resuming);
        // The button is also the context object, so the connection ends with it. The callback must
        // be set, because calling an empty std::function throws.
        QObject::connect(resume, &QPushButton::clicked, resume, [fn = actions.resumePrinter] { fn(); });
        cbox->addWidget(resume);
        cbox->addStretch(1);
        box->addWidget(confirm);
    }
    // Tested apart from resumeOffered, so the advice can appear with or without the button above
    // it.
    if (view.resumeFailed) {
        const QString place = model.osFamily == u"windows"
                                  ? QStringLiteral("Windows printer settings")
                                  : QStringLiteral("System Settings → Printers & Scanners");
        auto* error = label(QStringLiteral("Resume it in ") + place + u'.', QStringLiteral("error"));
        error->setObjectName(QStringLiteral("resume-error"));
        error->setWordWrap(true);
        box->addWidget(error);
    }
    return w;
}

// Returns null when nothing is being downloaded or installed, so the caller has to test the result
// before adding it. Installing gets a line of text alone; a download gets a progress bar below its
// text.
QWidget* updateBlock(const UpdateState& update) {
    if (update.kind != UpdateState::Kind::Installing && update.kind != UpdateState::Kind::Updating)
        return nullptr;
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("update"));
    auto* box = new QVBoxLayout(w);
    box->setContentsMargins(0, 8, 0, 0);
    box->setSpacing(4);
    auto* text = label({}, QStringLiteral("muted"));
    text->setObjectName(QStringLiteral("update-text"));
    text->setWordWrap(true);
    box->addWidget(text);
    if (update.kind == UpdateState::Kind::Installing) {
        text->setText(QStringLiteral("Installing ") + update.version +
                      QStringLiteral(" — closing and reopening…"));
        return w;
    }
    text->setText(QStringLiteral("Downloading update ") + update.version + QStringLiteral("…"));
    auto* bar = new ProgressBar;
    bar->setObjectName(QStringLiteral("bar"));
    const auto view = updateBar(update);
    // Two levels of "none" are folded into one here: no bar description and a description without
    // a percentage both leave the bar without a value. With 512 of 2048 bytes the bar gets 25;
    // with an unknown total it gets none.
    bar->setPercent(view ? view->percent : std::nullopt);
    // Reads the percentage back from the bar, so it must follow setPercent; without a value the
    // bar takes the indeterminate class.
    setClasses(bar, bar->percent() ? QStringLiteral("bar") : QStringLiteral("bar indeterminate"));
    box->addWidget(bar);
    return w;
}

// Draws an order in one of two forms: the name with a note field and Save while its note is being
// typed, or the name with a badge, a possible reason and the Sewn and Problem buttons.
QWidget* orderEntry(const engine::SyncFile& file, const StatusModel& model, const StatusActions& actions,
                    bool last) {
    auto* order = new QWidget;
    setClasses(order, last ? QStringLiteral("order last") : QStringLiteral("order"));
    auto* box = new QVBoxLayout(order);
    box->setContentsMargins(0, 8, 0, last ? 2 : 8);
    box->setSpacing(0);
    auto* name = label(file.filename, QStringLiteral("mono"));
    name->setMinimumWidth(0);

    // Made before the forms part ways because both put their controls into it.
    auto* confirm = new QWidget;
    setClasses(confirm, QStringLiteral("confirm"));
    auto* cbox = new QHBoxLayout(confirm);
    cbox->setContentsMargins(0, 6, 0, 0);
    cbox->setSpacing(6);

    // An empty noteEditingId compares unequal to every id, so without an edit in progress the
    // orders take the longer form below.
    if (model.noteEditingId == file.id) {
        box->addWidget(name);
        auto* note = new QLineEdit;
        note->setObjectName(QStringLiteral("note-") + file.id);
        setClasses(note, QStringLiteral("note"));
        note->setPlaceholderText(QStringLiteral("What went wrong? (optional)"));
        auto* save = button({}, QStringLiteral("Save"), QStringLiteral("mini warn"));
        save->setProperty("data-save-note", file.id);
        // The note's text is read at the click, not now. The raw pointer to the field holds
        // because field and button end up under the same parent. The id is copied because file
        // refers to an element of a list that ordersCard drops on returning.
        QObject::connect(save, &QPushButton::clicked, save,
                         [fn = actions.saveNote, id = file.id, note] { fn(id, note->text()); });
        cbox->addWidget(note, 1);
        cbox->addWidget(save);
        box->addWidget(confirm);
        return order;
    }

    auto* first = new QWidget;
    auto* fbox = new QHBoxLayout(first);
    fbox->setContentsMargins(0, 0, 0, 0);
    fbox->addWidget(name, 1);
    QLabel* badge = nullptr;
    // The order of the tests matters: a file that is both failed and on the machine shows the
    // problem badge.
    if (file.failed)
        badge = label(QStringLiteral("Problem ⚠"), QStringLiteral("warn-text"));
    else if (file.onMachine)
        badge = label(QStringLiteral("On machine ✓"), QStringLiteral("ok-text"));
    else
        badge = label(QStringLiteral("Sending…"), QStringLiteral("muted"));
    badge->setObjectName(QStringLiteral("badge"));
    fbox->addWidget(badge);
    box->addWidget(first);
    if (!file.problem.isEmpty()) {
        // Why the file is not on the machine: the user renames the order or its twin in the cloud.
        auto* why = label(file.problem, QStringLiteral("warn-text"));
        why->setObjectName(QStringLiteral("problem"));
        why->setWordWrap(true);
        box->addWidget(why);
    }

    // Locks both buttons of the order whose event is on its way, so it can't be reported twice;
    // the other orders stay clickable.
    const bool sending = model.sendingEventId == file.id;
    auto* sewn = button({}, QStringLiteral("Sewn ✓"), QStringLiteral("mini okbtn"));
    sewn->setProperty("data-sewn", file.id);
    sewn->setEnabled(!sending);
    QObject::connect(sewn, &QPushButton::clicked, sewn, [fn = actions.sewn, id = file.id] { fn(id); });
    auto* problem = button({}, QStringLiteral("Problem"), QStringLiteral("mini warn"));
    problem->setProperty("data-problem", file.id);
    problem->setEnabled(!sending);
    QObject::connect(problem, &QPushButton::clicked, problem,
                     [fn = actions.problem, id = file.id] { fn(id); });
    cbox->addWidget(sewn);
    cbox->addWidget(problem);
    cbox->addStretch(1);
    box->addWidget(confirm);
    return order;
}

// Draws the card even when there is nothing to list, with a line of text in place of the entries.
QWidget* ordersCard(const engine::SyncResult& result, const StatusModel& model,
                    const StatusActions& actions) {
    QBoxLayout* box = nullptr;
    QFrame* orders = card(&box, QStringLiteral("orders"));
    auto* caption = label(QStringLiteral("Incoming orders"), QStringLiteral("section"));
    QFont font = caption->font();
    // Capitals and the 4 % wider spacing are set on the font, so the label's text itself stays in
    // mixed case.
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::PercentageSpacing, 104);
    caption->setFont(font);
    box->addWidget(caption);
    // A result without a file list is treated like one with an empty list.
    const auto files = result.files.value_or(std::vector<engine::SyncFile>{});
    if (files.empty()) {
        box->addWidget(
            label(QStringLiteral("Nothing waiting — paid orders appear here."), QStringLiteral("muted")));
        return orders;
    }
    // With 8 files the first 6 are drawn, index 5 gets the "last" style, and the line below says
    // "…and 2 more". With exactly 6 that line is left out.
    const int shown = std::min<int>(kMaxOrders, static_cast<int>(files.size()));
    for (int i = 0; i < shown; ++i)
        box->addWidget(orderEntry(files[static_cast<std::size_t>(i)], model, actions, i == shown - 1));
    if (files.size() > static_cast<std::size_t>(kMaxOrders)) {
        box->addSpacing(6);
        auto* more = label(QStringLiteral("…and %1 more").arg(static_cast<int>(files.size()) - kMaxOrders),
                           QStringLiteral("muted"));
        more->setObjectName(QStringLiteral("more"));
        box->addWidget(more);
    }
    return orders;
}

} // namespace

// Searches the lower-cased reasons for fragments, so "Media-Empty-Error" matches "media-empty".
// The order of the tests is the priority: "cover-open" together with "media-empty" gives "Out of
// labels". An empty or unmatched list gives "Error".
QString reasonText(const QStringList& reasons) {
    // Joined with a space, which none of the fragments contains, so a match can't arise across the
    // border of two reasons.
    const QString joined = reasons.join(u' ').toLower();
    const auto any = [&](std::initializer_list<const char*> needles) {
        for (const char* n : needles)
            if (joined.contains(QLatin1String(n)))
                return true;
        return false;
    };
    if (any({"driver-not-responding"}))
        return QStringLiteral("Driver not responding");
    if (any({"media-empty", "media-needed", "paper-out", "paper_out"}))
        return QStringLiteral("Out of labels");
    if (any({"jam"}))
        return QStringLiteral("Label jam");
    if (any({"cover-open", "door-open", "door_open"}))
        return QStringLiteral("Cover open");
    return QStringLiteral("Error");
}

// The count of waiting labels is added for paused, offline and error states and left out for the
// others. A paused printer with 1 label gives "Paused · 1 label waiting"; with 0 it gives plain
// "Paused".
QString printerStatusText(const engine::PrinterStatus& status, int pendingLabelCount) {
    const QString waiting =
        pendingLabelCount <= 0
            ? QString()
            : QStringLiteral(" · %1 %2 waiting")
                  .arg(pendingLabelCount)
                  .arg(pendingLabelCount == 1 ? QStringLiteral("label") : QStringLiteral("labels"));
    const QString& s = status.state;
    if (s == u"ready")
        return QStringLiteral("Ready");
    if (s == u"printing")
        return QStringLiteral("Printing");
    if (s == u"paused")
        return QStringLiteral("Paused") + waiting;
    if (s == u"offline")
        return QStringLiteral("Offline") + waiting;
    if (s == u"error")
        return reasonText(status.reasons) + waiting;
    if (s == u"not_found")
        return QStringLiteral("Not found");
    return QStringLiteral("Unknown");
}

// Works on a copy of the last result's errors, or on an empty list before the first result.
// Offline with lastError X and errors A, B, C, it yields X, A, B.
QStringList shownErrors(const engine::LastSync& lastSync, const engine::SyncState& syncState) {
    QStringList errors = lastSync.result ? lastSync.result->errors : QStringList{};
    // An error already in the list is not added again and keeps its place there.
    if (!syncState.online && syncState.lastError && !errors.contains(*syncState.lastError))
        errors.prepend(*syncState.lastError);
    // Cut after the prepend, so the loop's error pushes out the last one rather than being lost
    // itself. A shorter list comes back whole.
    return errors.mid(0, kMaxErrors);
}

QString lastSyncTimeText(const std::optional<qint64>& at) {
    if (!at)
        return QStringLiteral("…");
    const QLocale locale;
    // The locale's long time format, less the time zone it may carry.
    QString format = locale.timeFormat(QLocale::LongFormat);
    // The zone is removed with its leading space first, then in its bare form: "h:mm:ss AP t"
    // becomes "h:mm:ss AP". A zone at the front leaves a space behind, which trimmed() takes off
    // below.
    format.remove(QLatin1String(" t")).remove(u't');
    // fromMSecsSinceEpoch gives local time, so the clock time shown is that of the user's machine.
    return locale.toString(QDateTime::fromMSecsSinceEpoch(*at).time(), format.trimmed());
}

// Returns a widget without a parent, which the caller must place in a window or layout or delete.
QWidget* buildStatusScreen(const StatusModel& model, const StatusActions& actions) {
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("status"));
    auto* box = new QVBoxLayout(screen);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(heading(model.trayAvailable
                               ? QStringLiteral("Running — you can close this window, I live in the tray.")
                               : QStringLiteral("Running — keep this window open or minimised.")));

    // Both sources must agree: either an offline loop or an offline last sync turns the row to
    // "Offline".
    const bool online = model.syncState.online && !model.lastSync.offline;
    QBoxLayout* info = nullptr;
    QFrame* infoCard = card(&info, QStringLiteral("info"));
    info->setSpacing(0);
    info->addWidget(onlineRow(online, lastSyncTimeText(model.lastSync.at)));
    auto* machine = label(model.config.machineName.value_or(QString()), QStringLiteral("bold"));
    machine->setObjectName(QStringLiteral("machine"));
    info->addWidget(row(QStringLiteral("Machine"), machine));
    const QString folderPath = model.config.targetDir.value_or(QString());
    auto* folder = label({}, QStringLiteral("bold"));
    folder->setObjectName(QStringLiteral("folder"));
    folder->setMaximumWidth(kFolderWidth);
    // The label may show a shortened path, so the tooltip keeps the full one.
    folder->setToolTip(plainToolTip(folderPath));
    info->addWidget(row(QStringLiteral("Folder"), folder));
    // Elided in the font the row gives it (bold), so the label never cuts the text a second time.
    setClasses(folder, QStringLiteral("bold"));
    folder->setText(folder->fontMetrics().elidedText(folderPath, Qt::ElideRight, kFolderWidth));
    // The test of status is what lets printerRows dereference it.
    if (model.printer.visible && model.printer.status)
        info->addWidget(printerRows(model, actions));
    const QStringList errors = shownErrors(model.lastSync, model.syncState);
    if (!errors.isEmpty()) {
        auto* error = label(errors.join(u'\n'), QStringLiteral("error"));
        error->setObjectName(QStringLiteral("errors"));
        error->setWordWrap(true);
        info->addSpacing(8);
        info->addWidget(error);
    }
    if (QWidget* update = updateBlock(model.update))
        info->addWidget(update);
    box->addWidget(infoCard);
    box->addSpacing(12);

    // Without a result the orders card is left out entirely, so "Nothing waiting" isn't claimed
    // before a sync has answered.
    if (model.lastSync.result) {
        box->addWidget(ordersCard(*model.lastSync.result, model, actions));
        box->addSpacing(12);
    }
    auto* sync = button(QStringLiteral("sync"), QStringLiteral("Sync now"), QStringLiteral("secondary"));
    QObject::connect(sync, &QPushButton::clicked, sync, [fn = actions.syncNow] { fn(); });
    box->addWidget(sync);
    // Takes up the spare height, which keeps the content at the top of a tall window.
    box->addStretch(1);
    return screen;
}

} // namespace nv::ui
