#pragma once

#include "async/task_scope.h"

#include <QObject>
#include <QString>

class QWidget;

namespace nv::ui {

// The logic of one screen: made when its route is entered, left with it. The screen's work runs in
// the presenter's own scope, which the router ends the moment the route is left, so an answer for a
// screen that is gone changes nothing. The object itself goes a little later (the click that left the
// route may still be on its stack); the router, its parent, takes whatever is left when it goes.
class ScreenPresenter : public QObject {
    Q_OBJECT
public:
    explicit ScreenPresenter(const QString& name, QObject* parent = nullptr);

    // The screen's widgets, which the router shows; they go when the route is left.
    virtual QWidget* view() const = 0;
    // Ends the screen's work at once; nothing the screen started continues into it.
    virtual void leave();
    // The view has just been placed in the window.
    virtual void shown() {}

signals:
    // The screen is drawn anew in other widgets: the router shows `view()` in place of the old ones.
    void viewReplaced();

protected:
    const async::TaskScope& tasks() const { return m_tasks; }

private:
    async::TaskScope m_tasks;
};

} // namespace nv::ui
