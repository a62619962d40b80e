/*
 * Gives a screen's logic a named task scope that leave() ends.
 */
#include "screen_presenter.h"

namespace nv::ui {

ScreenPresenter::ScreenPresenter(const QString& name, QObject* parent)
    : QObject(parent)
    , m_tasks(name) {}

void ScreenPresenter::leave() {
    m_tasks.end();
}

} // namespace nv::ui
