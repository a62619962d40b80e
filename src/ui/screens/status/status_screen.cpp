/*
 * Shows the state of the sync, the printer, an update and the first incoming orders. The
 * constructor builds the fixed widgets once; apply() then writes each new model into them,
 * changing texts and classes in place so that focus and typed text survive a refresh. Order
 * entries are kept by id: applyOrders removes those that left, orderFor makes the new ones and
 * applyOrder fills them. Pictures come later through the `ready` signal, and presses leave through
 * the StatusActions callbacks. applyOrders stores the folder, its reachability and the hoop first,
 * because showPicture and openDesign read them from members.
 */
#include "status_screen.h"

#include "design_picture_button.h"
#include "design_pictures.h"
#include "design_view.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/markup.h"
#include "ui/widgets/progress_bar.h"
#include "ui/widgets/wrapping_label.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace nv::ui {

namespace {

constexpr std::size_t kMaxOrders = 6;
constexpr int kFolderWidth = 220;
// An order's file name takes at most this many lines, the last one cut with "…".
constexpr int kNameLines = 2;

// `leftWidget`, when given, takes the place of the text, and `left` is then ignored. The row comes
// without a parent; the layout it is added to gives it one.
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
    box->addSpacing(12); // between a name and a value cut to fit
    box->addStretch(1);
    box->addWidget(right);
    return w;
}

// The bold value of a row, cut with "…" to the room its row leaves it; the whole text is its tooltip.
ElidedLabel* rowValue(const QString& id) {
    auto* value = new ElidedLabel(QStringLiteral("bold"));
    value->setObjectName(id);
    return value;
}

// Compares the full text and not the visible one, which may be cut. An unchanged value leaves the
// label, its tooltip and its accessible name alone.
void setValue(ElidedLabel* value, const QString& text) {
    if (value->fullText() == text)
        return;
    value->setText(text);
    value->setToolTip(plainToolTip(text));
    value->setAccessibleName(text);
}

// The row under an order that holds its buttons or its note, with its own layout (through `layout`).
QWidget* confirmRow(QHBoxLayout** layout) {
    auto* row = new QWidget;
    setClasses(row, QStringLiteral("confirm"));
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 6, 0, 0);
    box->setSpacing(6);
    *layout = box;
    return row;
}

} // namespace

QString lastSyncTimeText(const std::optional<qint64>& at) {
    if (!at)
        return QStringLiteral("…");
    const QLocale locale;
    // The locale's long time format, less the time zone it may carry.
    QString format = locale.timeFormat(QLocale::LongFormat);
    // The zone goes together with the space before it: "H:mm:ss t" becomes "H:mm:ss". A zone
    // without a leading space is caught by the second removal, and trimmed() takes a space that is
    // left at an end.
    format.remove(QLatin1String(" t")).remove(u't');
    return locale.toString(QDateTime::fromMSecsSinceEpoch(*at).time(), format.trimmed());
}

// One order's entry: its name and badge, why it is not on the machine, and either its two buttons or
// its problem note.
struct StatusScreen::Order {
    QString id;
    std::optional<designs::DesignSummary> design; // its summary as last shown
    QString fileName;
    // The widgets belong to the Qt parent tree and not to this struct: erasing an entry frees none
    // of them, so applyOrders deletes the root separately.
    QWidget* root = nullptr;
    DesignPictureButton* picture = nullptr;
    WrappingLabel* name = nullptr;
    QLabel* badge = nullptr;
    QLabel* summary = nullptr;
    QLabel* hoop = nullptr; // the design is larger than the machine's hoop
    WrappingLabel* problem = nullptr;
    QWidget* buttons = nullptr;
    QPushButton* sewn = nullptr;
    QPushButton* problemButton = nullptr;
    QWidget* editor = nullptr;
    QLineEdit* note = nullptr;
    QPushButton* save = nullptr;
    // Whether the note was open at the last apply; applyOrder compares it with the model to notice
    // the moment of opening.
    bool noteOpen = false;
};

// Without a picture maker the rows keep their placeholders, yet a design with a summary can still
// be opened.
StatusScreen::StatusScreen(StatusActions actions, QWidget* parent)
    : StatusScreen(std::move(actions), nullptr, parent) {}

StatusScreen::StatusScreen(StatusActions actions, DesignPictures* pictures, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_pictures(pictures) {
    // A picture made later is put into its row in place; nothing else is drawn again.
    if (m_pictures)
        connect(m_pictures, &DesignPictures::ready, this, [this](const QString& sha256) {
            // The search goes on after a match, since two orders may hold the same design content.
            for (const auto& [id, order] : m_orders)
                if (order->design && order->design->sha256 == sha256)
                    showPicture(*order);
        });
    setObjectName(QStringLiteral("status"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    QWidget* head = heading({});
    // heading() returns the whole block, so the line that apply() rewrites is looked up by its
    // class.
    for (QLabel* each : head->findChildren<QLabel*>())
        if (hasClass(each, QStringLiteral("sub")))
            m_subtitle = each;
    box->addWidget(head);

    QBoxLayout* info = nullptr;
    QFrame* infoCard = card(&info, QStringLiteral("info"));
    info->setSpacing(0);
    auto* onlineLeft = new QWidget;
    auto* onlineBox = new QHBoxLayout(onlineLeft);
    onlineBox->setContentsMargins(0, 0, 0, 0);
    onlineBox->setSpacing(6);
    m_onlineDot = new QLabel;
    m_onlineDot->setObjectName(QStringLiteral("online-dot"));
    onlineBox->addWidget(m_onlineDot);
    m_online = label({}, QStringLiteral("bold"));
    m_online->setObjectName(QStringLiteral("online"));
    onlineBox->addWidget(m_online);
    m_syncedAt = label({});
    m_syncedAt->setObjectName(QStringLiteral("synced-at"));
    info->addWidget(row({}, m_syncedAt, onlineLeft));

    m_machine = rowValue(QStringLiteral("machine"));
    info->addWidget(row(QStringLiteral("Machine"), m_machine));
    m_folder = rowValue(QStringLiteral("folder"));
    m_folder->setMaximumWidth(kFolderWidth);
    m_folder->setElideMode(Qt::ElideMiddle); // a folder is known by its last part
    info->addWidget(row(QStringLiteral("Folder"), m_folder));

    // Printer state, resume button, its error and the waiting labels share one parent, so
    // applyPrinter can hide them together.
    m_printer = new QWidget;
    auto* printerBox = new QVBoxLayout(m_printer);
    printerBox->setContentsMargins(0, 0, 0, 0);
    printerBox->setSpacing(0);
    m_printerState = rowValue(QStringLiteral("printer-state"));
    printerBox->addWidget(row(QStringLiteral("Printer"), m_printerState));
    m_resumeRow = new QWidget;
    setClasses(m_resumeRow, QStringLiteral("confirm"));
    auto* resumeBox = new QHBoxLayout(m_resumeRow);
    resumeBox->setContentsMargins(0, 6, 0, 0);
    m_resume =
        button(QStringLiteral("resume"), QStringLiteral("Resume printer"), QStringLiteral("mini warn"));
    connect(m_resume, &QPushButton::clicked, this, [this] { m_actions.resumePrinter(); });
    resumeBox->addWidget(m_resume);
    resumeBox->addStretch(1);
    printerBox->addWidget(m_resumeRow);
    m_resumeError = label({}, QStringLiteral("error"));
    m_resumeError->setObjectName(QStringLiteral("resume-error"));
    m_resumeError->setWordWrap(true);
    printerBox->addWidget(m_resumeError);
    // Many label printers clear an out-of-labels reason only when the next job runs: after loading
    // labels the operator starts that job here.
    m_heldRow = new QWidget;
    setClasses(m_heldRow, QStringLiteral("confirm"));
    auto* heldBox = new QHBoxLayout(m_heldRow);
    heldBox->setContentsMargins(0, 6, 0, 0);
    m_printHeld =
        button(QStringLiteral("print-held"), QStringLiteral("Print waiting labels"), QStringLiteral("mini"));
    connect(m_printHeld, &QPushButton::clicked, this, [this] { m_actions.printHeldLabels(); });
    heldBox->addWidget(m_printHeld);
    heldBox->addStretch(1);
    printerBox->addWidget(m_heldRow);
    info->addWidget(m_printer);

    m_errors = new WrappingLabel(QStringLiteral("error"));
    m_errors->setObjectName(QStringLiteral("errors"));
    m_errors->setContentsMargins(0, 8, 0, 0);
    info->addWidget(m_errors);

    m_update = new QWidget;
    m_update->setObjectName(QStringLiteral("update"));
    auto* updateBox = new QVBoxLayout(m_update);
    updateBox->setContentsMargins(0, 8, 0, 0);
    updateBox->setSpacing(4);
    m_updateText = label({}, QStringLiteral("muted"));
    m_updateText->setObjectName(QStringLiteral("update-text"));
    m_updateText->setWordWrap(true);
    updateBox->addWidget(m_updateText);
    m_updateBar = new ProgressBar;
    m_updateBar->setObjectName(QStringLiteral("bar"));
    updateBox->addWidget(m_updateBar);
    info->addWidget(m_update);
    box->addWidget(infoCard);
    box->addSpacing(12);

    // The gap below the card is this widget's own margin, so hiding it before the first sync
    // result leaves no empty space above the button.
    m_ordersPlace = new QWidget;
    auto* placeBox = new QVBoxLayout(m_ordersPlace);
    placeBox->setContentsMargins(0, 0, 0, 12);
    placeBox->setSpacing(0);
    QBoxLayout* orders = nullptr;
    QFrame* ordersCard = card(&orders, QStringLiteral("orders"));
    auto* caption = label(QStringLiteral("Incoming orders"), QStringLiteral("section"));
    QFont font = caption->font();
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::PercentageSpacing, 104);
    caption->setFont(font);
    orders->addWidget(caption);
    // The orders have a layout of their own. Rows appended to it therefore stay above the "nothing
    // waiting" and "more" lines, which belong to the card.
    auto* list = new QWidget;
    m_orderList = new QVBoxLayout(list);
    m_orderList->setContentsMargins(0, 0, 0, 0);
    m_orderList->setSpacing(0);
    orders->addWidget(list);
    m_nothingWaiting =
        label(QStringLiteral("Nothing waiting — paid orders appear here."), QStringLiteral("muted"));
    orders->addWidget(m_nothingWaiting);
    m_more = label({}, QStringLiteral("muted"));
    m_more->setObjectName(QStringLiteral("more"));
    m_more->setContentsMargins(0, 6, 0, 0);
    orders->addWidget(m_more);
    placeBox->addWidget(ordersCard);
    box->addWidget(m_ordersPlace);

    m_sync = button(QStringLiteral("sync"), QStringLiteral("Sync now"), QStringLiteral("secondary"));
    connect(m_sync, &QPushButton::clicked, this, [this] { m_actions.syncNow(); });
    box->addWidget(m_sync);
    box->addStretch(1);
}

// Defined here, where Order is a complete type, because destroying the map deletes the entries it
// owns.
StatusScreen::~StatusScreen() = default;

DesignView* StatusScreen::openView() const {
    return m_view;
}

// Finds the open note by its editor's visibility. isVisibleTo asks whether the editor would show
// if this screen did, so the answer is right even before the window is on screen. Null when no
// note is open.
QLineEdit* StatusScreen::openNote() const {
    for (const auto& [id, order] : m_orders)
        if (order->editor->isVisibleTo(this))
            return order->note;
    return nullptr;
}

void StatusScreen::apply(const StatusModel& model) {
    setTextIfChanged(m_subtitle,
                     model.trayAvailable
                         ? QStringLiteral("Running — you can close this window, I live in the tray.")
                         : QStringLiteral("Running — keep this window open or minimised."));
    // Both must agree: a connection reported as online still counts as offline when the last sync
    // ran offline.
    const bool online = model.syncState.online && !model.lastSync.offline;
    setClassesIfChanged(m_onlineDot,
                        online ? QStringLiteral("status-dot ok") : QStringLiteral("status-dot bad"));
    setTextIfChanged(m_online, online ? QStringLiteral("Online") : QStringLiteral("Offline"));
    m_onlineDot->setAccessibleName(m_online->text());
    setTextIfChanged(m_syncedAt, lastSyncTimeText(model.lastSync.at));
    setValue(m_machine, model.config.machineName.value_or(QString()));
    setValue(m_folder, model.config.targetDir.value_or(QString()));
    applyPrinter(model);
    const QStringList errors = shownErrors(model.lastSync, model.syncState);
    setTextIfChanged(m_errors, errors.join(u'\n'));
    m_errors->setVisible(!errors.isEmpty());
    applyUpdate(model.update);
    applyOrders(model);
}

void StatusScreen::applyPrinter(const StatusModel& model) {
    const labels::PrinterView& view = model.printer;
    // Hidden when the view is not to be shown or has no status yet. The return below also guards
    // the dereference of the status.
    m_printer->setVisible(view.visible && view.status);
    if (!view.visible || !view.status)
        return;
    const engine::PrinterStatus& status = *view.status;
    // Every state other than ready or printing is marked, so a newly added state gets the
    // attention style without a change here.
    const bool attention =
        status.state != engine::PrinterState::Ready && status.state != engine::PrinterState::Printing;
    // Not done with setValue, which would make the tooltip repeat this text. Here the tooltip
    // carries the printer's name and its reasons, such as "name — reason, reason".
    if (m_printerState->fullText() != printerStatusText(status, model.pendingLabelCount)) {
        m_printerState->setText(printerStatusText(status, model.pendingLabelCount));
        m_printerState->setAccessibleName(m_printerState->fullText());
    }
    setClassesIfChanged(m_printerState, attention ? QStringLiteral("bold attn") : QStringLiteral("bold"));
    setToolTipIfChanged(m_printerState,
                        plainToolTip(status.reasons.isEmpty()
                                         ? status.name
                                         : status.name + QStringLiteral(" — ") + status.reasons.join(u", ")));
    m_resumeRow->setVisible(view.resumeOffered);
    // While a resume is under way the button stays in place but disabled, so a second press cannot
    // start another.
    m_resume->setText(view.resuming ? QStringLiteral("Resuming…") : QStringLiteral("Resume printer"));
    m_resume->setEnabled(!view.resuming);
    const QString place = model.osFamily == u"windows"
                              ? QStringLiteral("Windows printer settings")
                              : QStringLiteral("System Settings → Printers & Scanners");
    // The hint is kept up to date even while hidden; it appears once a resume has failed.
    setTextIfChanged(m_resumeError, QStringLiteral("Resume it in ") + place + u'.');
    m_resumeError->setVisible(view.resumeFailed);
    // Depends on the count alone and not on the printer's state, since the operator may have to
    // start the job while an old reason still stands.
    m_heldRow->setVisible(model.heldLabelCount > 0);
}

void StatusScreen::applyUpdate(const updater::UpdateState& update) {
    // Two kinds show this block: Updating with the bar, Installing with its text alone. For other
    // kinds the block is hidden and its old text left as it was.
    const bool installing = update.kind == updater::UpdateState::Kind::Installing;
    m_update->setVisible(installing || update.kind == updater::UpdateState::Kind::Updating);
    m_updateBar->setVisible(update.kind == updater::UpdateState::Kind::Updating);
    if (installing) {
        setTextIfChanged(m_updateText, QStringLiteral("Installing ") + update.version +
                                           QStringLiteral(" — closing and reopening…"));
        return;
    }
    if (update.kind != updater::UpdateState::Kind::Updating)
        return;
    setTextIfChanged(m_updateText,
                     QStringLiteral("Downloading update ") + update.version + QStringLiteral("…"));
    const auto view = updateBar(update);
    // With no known share the bar gets no percentage, and the class set next switches it to the
    // indeterminate look.
    m_updateBar->setPercent(view ? view->percent : std::nullopt);
    setClassesIfChanged(m_updateBar,
                        m_updateBar->percent() ? QStringLiteral("bar") : QStringLiteral("bar indeterminate"));
}

// Returns the entry of this file and builds its widgets at the first call for an id. The map owns
// entries through pointers, so the reference stays valid when others are added. A new root is not
// in the list's layout yet; applyOrders puts it there.
StatusScreen::Order& StatusScreen::orderFor(const engine::SyncFile& file) {
    std::unique_ptr<Order>& slot = m_orders[file.id];
    if (slot)
        return *slot;
    slot = std::make_unique<Order>();
    Order& order = *slot;
    order.id = file.id;
    order.root = new QWidget;
    // The design's picture on the left; name, summary, why it is not on the machine and the buttons
    // in a column beside it.
    auto* sides = new QHBoxLayout(order.root);
    sides->setSpacing(10);
    order.picture = new DesignPictureButton;
    // The callbacks hold the id and not the entry, because the widgets outlive the entry until
    // their deferred deletion. For an order already gone, openDesign finds nothing and returns.
    connect(order.picture, &DesignPictureButton::clicked, this, [this, id = file.id] { openDesign(id); });
    sides->addWidget(order.picture, 0, Qt::AlignTop);
    auto* column = new QWidget;
    sides->addWidget(column, 1);
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* first = new QWidget;
    auto* fbox = new QHBoxLayout(first);
    fbox->setContentsMargins(0, 0, 0, 0);
    order.name = new WrappingLabel(QStringLiteral("mono"), kNameLines);
    fbox->addWidget(order.name, 1);
    order.badge = label({});
    order.badge->setObjectName(QStringLiteral("badge"));
    fbox->addWidget(order.badge, 0, Qt::AlignTop);
    box->addWidget(first);
    // What the design on the machine is: size, stitches and colours.
    order.summary = label({}, QStringLiteral("muted"));
    order.summary->setObjectName(QStringLiteral("summary"));
    box->addWidget(order.summary);
    // Machines pass over a design larger than their field without a word: the operator learns it here.
    order.hoop = label({}, QStringLiteral("warn-text"));
    order.hoop->setObjectName(QStringLiteral("hoop-warning"));
    order.hoop->hide();
    box->addWidget(order.hoop);
    // Why the file is not on the machine: the user renames the order or its twin in the cloud.
    order.problem = new WrappingLabel(QStringLiteral("warn-text"));
    order.problem->setObjectName(QStringLiteral("problem"));
    box->addWidget(order.problem);

    QHBoxLayout* bbox = nullptr;
    order.buttons = confirmRow(&bbox);
    order.sewn = button({}, QStringLiteral("Sewn ✓"), QStringLiteral("mini okbtn"));
    order.sewn->setProperty("data-sewn", file.id);
    connect(order.sewn, &QPushButton::clicked, this, [this, id = file.id] { m_actions.sewn(id); });
    order.problemButton = button({}, QStringLiteral("Problem"), QStringLiteral("mini warn"));
    order.problemButton->setProperty("data-problem", file.id);
    connect(order.problemButton, &QPushButton::clicked, this,
            [this, id = file.id] { m_actions.problem(id); });
    bbox->addWidget(order.sewn);
    bbox->addWidget(order.problemButton);
    bbox->addStretch(1);
    box->addWidget(order.buttons);

    QHBoxLayout* ebox = nullptr;
    order.editor = confirmRow(&ebox);
    order.note = new QLineEdit;
    order.note->setObjectName(QStringLiteral("note-") + file.id);
    setClasses(order.note, QStringLiteral("note"));
    order.note->setPlaceholderText(QStringLiteral("What went wrong? (optional)"));
    order.note->setAccessibleName(order.note->placeholderText());
    order.save = button({}, QStringLiteral("Save"), QStringLiteral("mini warn"));
    order.save->setProperty("data-save-note", file.id);
    // The captured field and this button lie in the same editor and are deleted with it, so the
    // pointer is valid whenever the button can be clicked.
    connect(order.save, &QPushButton::clicked, this,
            [this, id = file.id, note = order.note] { m_actions.saveNote(id, note->text()); });
    ebox->addWidget(order.note, 1);
    ebox->addWidget(order.save);
    box->addWidget(order.editor);
    return order;
}

// Brings one entry up to the model, comparing before it writes where a needless write would
// disturb the display. It relies on applyOrders having stored the folder and its reachability,
// which showPicture uses for the request made here.
void StatusScreen::applyOrder(Order& order, const engine::SyncFile& file, const StatusModel& model,
                              bool last) {
    setClassesIfChanged(order.root, last ? QStringLiteral("order last") : QStringLiteral("order"));
    order.root->layout()->setContentsMargins(0, 8, 0, last ? 2 : 8);
    if (order.name->text() != file.filename) {
        order.name->setText(file.filename);
        order.name->setToolTip(plainToolTip(file.filename));
        order.name->setAccessibleName(file.filename);
    }
    const QString summary = file.summary ? designs::summaryLine(*file.summary) : QString();
    setTextIfChanged(order.summary, summary);
    order.summary->setVisible(file.summary.has_value());
    const std::optional<engine::Hoop>& hoop = model.config.hoop;
    // A warning needs both sizes: with no summary or no known hoop there is nothing to compare,
    // and the line stays hidden.
    const bool larger =
        file.summary && hoop && !engine::fitsHoop(file.summary->widthMm, file.summary->heightMm, *hoop);
    if (larger)
        setTextIfChanged(order.hoop, engine::largerThanText(*hoop));
    order.hoop->setVisible(larger);
    // Without a summary the format comes from the file's ending, so "rose.PES" is looked up as
    // "pes". An unknown ending leaves the placeholder without a format name.
    const std::optional<designs::Format> format =
        file.summary ? std::optional(file.summary->format)
                     : designs::formatFromName(QFileInfo(file.filename).suffix().toLower());
    order.picture->setDesign(file.filename, format ? designs::formatName(*format) : QString(), summary);
    // Compared with the design still stored from the last apply, so this has to come before
    // order.design is overwritten below. Two missing designs count as different, which only clears
    // a picture that is already empty.
    const bool samePicture = order.design && file.summary && order.design->sha256 == file.summary->sha256;
    // Stored before showPicture is called, as it builds its request from these two fields.
    order.fileName = file.filename;
    order.design = file.summary;
    if (!samePicture)
        order.picture->setPicture({}); // the placeholder until the new design's picture is ready
    // Repeated at each apply while the picture is missing. This is how a design that waited for
    // the folder, or failed before a new sync, gets its next request.
    if (!order.picture->showsPicture())
        showPicture(order);
    // The model's text goes into the field only on the step from closed to open. Written at each
    // refresh, it would replace what the operator has typed since.
    const bool editing = model.noteEditingId == file.id;
    if (!editing)
        order.note->clear(); // a note closed without saving is dropped, as its order's buttons return
    else if (!order.noteOpen)
        order.note->setText(model.noteText);
    order.noteOpen = editing;
    order.editor->setVisible(editing);
    order.buttons->setVisible(!editing);
    order.badge->setVisible(!editing);
    order.problem->setVisible(!editing && !file.problem.isEmpty());
    setTextIfChanged(order.problem, file.problem);
    const core::OrderState state = core::orderStateOf(file);
    setTextIfChanged(order.badge, core::orderStateText(state));
    switch (state) {
    case core::OrderState::Failed:
        setClassesIfChanged(order.badge, QStringLiteral("warn-text"));
        break;
    case core::OrderState::OnMachine:
        setClassesIfChanged(order.badge, QStringLiteral("ok-text"));
        break;
    case core::OrderState::Sending:
        setClassesIfChanged(order.badge, QStringLiteral("muted"));
        break;
    }
    const bool sending = model.sendingEventId == file.id;
    // A disabled button passes its focus on to the next control, and the scroll area would jump to
    // it; the order itself keeps the focus instead, where it is.
    if (sending && (order.sewn->hasFocus() || order.problemButton->hasFocus()))
        order.root->setFocus(Qt::OtherFocusReason);
    order.sewn->setEnabled(!sending);
    order.problemButton->setEnabled(!sending);
}

// Asks for the row's picture and puts it in when it is at hand. Otherwise the placeholder stays,
// and the `ready` signal or the next apply leads here again.
void StatusScreen::showPicture(Order& order) {
    if (!order.design || !m_pictures)
        return;
    const DesignSource source{order.design->sha256, m_designFolder, order.fileName};
    const qreal ratio = devicePixelRatioF();
    // Asked without a hoop, unlike the larger view, so a row's picture stays the same when the
    // machine's hoop changes.
    const std::optional<QImage> picture =
        m_pictures->picture(source, DesignPictures::kRowSide, ratio, m_folderReachable);
    if (picture)
        order.picture->setPicture(*picture);
}

void StatusScreen::openDesign(const QString& id) {
    const auto it = m_orders.find(id);
    // The order may have left the screen since the click, or may have no readable design.
    if (it == m_orders.end() || !it->second->design)
        return;
    const Order& order = *it->second;
    // One view at a time: the earlier one is closed, which finishes it and so leads to its
    // deletion.
    if (m_view)
        m_view->close();
    const DesignSource source{order.design->sha256, m_designFolder, order.fileName};
    std::optional<designs::HoopOutline> outline;
    // The outline is the hoop that hoopAround returns for this design's size. Without a known hoop
    // the design is drawn alone.
    if (m_hoop) {
        const engine::Hoop around =
            engine::hoopAround(order.design->widthMm, order.design->heightMm, *m_hoop);
        outline =
            designs::HoopOutline{static_cast<double>(around.widthMm), static_cast<double>(around.heightMm)};
    }
    auto* view =
        new DesignView(order.fileName, *order.design, source, m_folderReachable, m_pictures, outline, this);
    // Esc, the close button and the window's own close all finish the dialog.
    connect(view, &QDialog::finished, view, &QObject::deleteLater);
    m_view = view;
    // open() returns at once, so syncs go on updating the screen behind the dialog. The view has
    // its own copies and is not affected when its order leaves the list.
    view->open();
}

void StatusScreen::applyOrders(const StatusModel& model) {
    m_ordersPlace->setVisible(model.lastSync.result.has_value());
    // These members come before the entries are applied, because filling an entry can already
    // request its picture with them.
    m_designFolder = model.config.targetDir.value_or(QString());
    m_hoop = model.config.hoop;
    // Without a sync result nothing is known about the folder, and it counts as unreachable:
    // pictures then come from memory or the cache.
    m_folderReachable = model.lastSync.result && !model.lastSync.result->folderError;
    // The screen is applied for many reasons besides a sync. Failures are cleared only when the
    // sync time has changed; otherwise each refresh would read the same unreadable files again.
    if (m_pictures && model.lastSync.at != m_lastSyncShown)
        m_pictures->retryFailed();
    m_lastSyncShown = model.lastSync.at;
    // No result and a result without a file list are both treated as an empty list.
    const std::vector<engine::SyncFile> files =
        model.lastSync.result ? model.lastSync.result->files.value_or(std::vector<engine::SyncFile>{})
                              : std::vector<engine::SyncFile>{};
    const std::size_t shown = std::min<std::size_t>(kMaxOrders, files.size());
    std::vector<QString> sequence;
    for (std::size_t i = 0; i < shown; ++i)
        sequence.push_back(files[i].id);

    // Orders that left the screen go. Deleted later: one of their buttons may be the sender of the
    // click that led here.
    for (auto it = m_orders.begin(); it != m_orders.end();) {
        if (std::find(sequence.begin(), sequence.end(), it->first) == sequence.end()) {
            QWidget* root = it->second->root;
            // Focus in a hidden widget moves to the next control, and the scroll area would jump to it.
            if (root->isAncestorOf(focusWidget()) || root->hasFocus())
                setFocus(Qt::OtherFocusReason);
            m_orderList->removeWidget(root);
            root->hide();
            root->deleteLater();
            // The entry goes now while its widgets live on until the event loop deletes them.
            // erase() returns the next position, so the loop does not advance a second time.
            it = m_orders.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t i = 0; i < shown; ++i)
        applyOrder(orderFor(files[i]), files[i], model, i + 1 == shown);
    // The layout is touched only when the ids or their order changed. Then the roots are taken out
    // and added again in sequence; a new root was not in the layout, and removing it does nothing.
    if (sequence != m_orderSequence) {
        for (const QString& id : sequence)
            m_orderList->removeWidget(m_orders.at(id)->root);
        for (const QString& id : sequence)
            m_orderList->addWidget(m_orders.at(id)->root);
        // Has to come before keepTabOrder, which walks this member and looks each id up in
        // m_orders.
        m_orderSequence = std::move(sequence);
    }
    // Run at each apply and not just for a new sequence, since a design that becomes readable adds
    // its picture button to the chain.
    keepTabOrder();
    m_nothingWaiting->setVisible(files.empty());
    m_more->setVisible(files.size() > kMaxOrders);
    // With 9 files, 6 are shown and the line reads "…and 3 more".
    if (files.size() > kMaxOrders)
        setTextIfChanged(m_more,
                         QStringLiteral("…and %1 more").arg(static_cast<int>(files.size()) - kMaxOrders));
}

// Tab follows the screen from top to bottom; orders that arrive later are made later but may stand
// above older ones.
void StatusScreen::keepTabOrder() {
    std::vector<QWidget*> chain{m_resume, m_printHeld};
    for (const QString& id : m_orderSequence) {
        const Order& order = *m_orders.at(id);
        // A design that cannot be opened takes no focus, and a widget without it would upset the chain.
        if (order.picture->opens())
            chain.push_back(order.picture);
        // Buttons and note are both listed although one of the two groups is hidden. Tab passes
        // over hidden widgets, so the chain need not change when a note opens.
        chain.insert(chain.end(), {order.sewn, order.problemButton, order.note, order.save});
    }
    chain.push_back(m_sync);
    // Links neighbours from front to back. An order that opens gives: resume, waiting labels,
    // picture, sewn, problem, note, save, sync.
    for (std::size_t i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

// Builds a screen without a picture maker and fills it once. It has no parent, so the caller has
// to take ownership.
QWidget* buildStatusScreen(const StatusModel& model, const StatusActions& actions) {
    auto* screen = new StatusScreen(actions);
    screen->apply(model);
    return screen;
}

} // namespace nv::ui
