// A status screen in a window framed as the program frames it: 420 px wide, the content scrolling
// vertically only, with the page's inner spacing and colour.
#pragma once

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace nv::test {

struct ProgramWindow {
    QWidget window;
    QScrollArea* area = new QScrollArea;

    explicit ProgramWindow(QWidget* screen, int height = 900) {
        window.setObjectName("page");
        window.setAttribute(Qt::WA_StyledBackground);
        window.resize(420, height);
        auto* box = new QVBoxLayout(&window);
        box->setContentsMargins(0, 0, 0, 0);
        area->setObjectName("app");
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto* body = new QWidget;
        body->setObjectName("app-body");
        auto* bodyBox = new QVBoxLayout(body);
        bodyBox->setContentsMargins(24, 8, 24, 24);
        bodyBox->addWidget(screen);
        area->setWidget(body);
        box->addWidget(area);
    }

    // Where `w` lies in the window.
    QRect placeOf(QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); }
};

} // namespace nv::test
