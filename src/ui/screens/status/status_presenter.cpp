/*
 * Joins the session and the status screen. Changes in the session arrive as signals that all lead
 * to render(), which builds a complete StatusModel and hands it to the view. The operator's
 * presses go the other way, through the callbacks made in actions(). The text of an open note
 * lives in the input field while it is typed, and leave() copies it back to the session's draft.
 */
#include "status_presenter.h"

#include "platform/desktop.h"

#include <QLineEdit>

namespace nv::ui {

StatusPresenter::StatusPresenter(AppServices services, core::Session& session, QObject* parent)
    : ScreenPresenter(QStringLiteral("StatusPresenter"), parent)
    , m_services(services)
    , m_session(session)
    , m_view(new StatusScreen(actions(), services.pictures)) {
    connect(&session, &core::Session::syncStateChanged, this, &StatusPresenter::render);
    connect(&session, &core::Session::printerViewChanged, this, &StatusPresenter::render);
    connect(&session, &core::Session::labelsChanged, this, &StatusPresenter::render);
    connect(&session, &core::Session::itemEventChanged, this, &StatusPresenter::render);
    connect(&session, &core::Session::updateStateChanged, this, &StatusPresenter::render);
    // Without a desktop service there is no signal to follow, and render() reports the tray as
    // available.
    if (services.desktop)
        connect(services.desktop, &platform::Desktop::trayAvailabilityChanged, this,
                &StatusPresenter::render);
}

StatusActions StatusPresenter::actions() {
    StatusActions actions;
    actions.syncNow = [this] { tasks().start(m_session.manualSync()); };
    actions.resumePrinter = [this] { tasks().start(m_session.resumePrinter()); };
    actions.printHeldLabels = [this] { m_session.printHeldLabels(); };
    actions.sewn = [this](QString id) {
        m_session.sendItemEvent(std::move(id), QStringLiteral("sewn"), std::nullopt);
    };
    // Opening a note starts an empty draft. render() has to come before the focus is set, because
    // openNote() finds the field only once its editor is shown.
    actions.problem = [this](QString id) {
        m_session.setNoteDraft(core::NoteDraft{std::move(id), {}});
        render();
        if (QLineEdit* note = m_view ? m_view->openNote() : nullptr)
            note->setFocus();
    };
    actions.saveNote = [this](QString id, QString note) {
        // A note of spaces alone counts as none: the event is then sent without a text. The draft
        // is closed first, so the editor does not stay open for an order already reported.
        note = note.trimmed();
        m_session.setNoteDraft(std::nullopt);
        m_session.sendItemEvent(std::move(id), QStringLiteral("failed"),
                                note.isEmpty() ? std::nullopt : std::optional<QString>(note));
    };
    return actions;
}

void StatusPresenter::leave() {
    const QLineEdit* note = m_view ? m_view->openNote() : nullptr;
    if (note && m_session.noteDraft())
        m_session.setNoteDraft(core::NoteDraft{m_session.noteDraft()->itemId, note->text()});
    ScreenPresenter::leave();
}

void StatusPresenter::render() {
    // The view may have been deleted by its parent, and an incomplete session is not drawn, as its
    // configuration is dereferenced below.
    if (!m_view || !m_session.complete())
        return;
    const core::Session& session = m_session;
    const std::optional<core::NoteDraft>& draft = session.noteDraft();
    StatusModel model{*session.config(),
                      session.lastSync(),
                      session.syncState(),
                      session.printerView(),
                      session.pendingLabelCount(),
                      session.osFamily(),
                      session.updateState(),
                      draft ? std::optional(draft->itemId) : std::nullopt,
                      session.sendingItemEvent(),
                      !m_services.desktop || m_services.desktop->trayAvailable(),
                      draft ? draft->text : QString()};
    model.heldLabelCount = session.heldLabelCount();
    m_view->apply(model);
}

} // namespace nv::ui
