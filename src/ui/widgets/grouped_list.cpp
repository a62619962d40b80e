/*
 * Builds the cells of grouped lists and the event filters that let a whole row act as one control.
 * A pressable cell lines up label, value and chevron in one row, and these parts ignore the mouse
 * so that a press lands on the button beneath them. Looks that depend on state, such as
 * separators, rounded ends and the focus ring, are words in a cell's "class" property, which is
 * split, edited and written back through setClasses(). Nothing here calls updateSeparators(), so a
 * screen has to call it after it adds, shows or hides cells.
 */
#include "grouped_list.h"

#include "markup.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace nv::ui {

namespace {

// Takes the left button presses a row's plain parts leave unhandled and clicks the row's button.
class RowClick final : public QObject {
public:
    // The row is the filter's parent, so the filter lives as long as the row does and needs no
    // other owner.
    RowClick(QWidget* row, QAbstractButton* target)
        : QObject(row)
        , m_target(target) {
        row->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Only presses and releases matter; other events go on to the row untouched.
        if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonRelease)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(e);
        // The target is a QPointer, so once the button is destroyed it reads as null and the row
        // simply stops reacting. A disabled target leaves the event to the row's own handling.
        if (mouse->button() != Qt::LeftButton || !m_target || !m_target->isEnabled())
            return false;
        const auto* row = static_cast<QWidget*>(watched);
        // The click comes on release, and only inside the row, so a user can press, drag off the
        // row and let go to cancel, as with a real button. The press is consumed too, which stops
        // it from travelling on to the row's parent.
        if (e->type() == QEvent::MouseButtonRelease && row->rect().contains(mouse->position().toPoint()))
            m_target->click();
        return true;
    }

private:
    QPointer<QAbstractButton> m_target;
};

// The keypad's Enter carries KeypadModifier, so that bit is masked out before the check.
// Ctrl+Enter or Shift+Enter do not count and stay free for other uses.
bool isEnter(const QKeyEvent* key) {
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Enter on a button that only answers Space (a radio, a push button outside a dialog) clicks it too.
class EnterClick final : public QObject {
public:
    explicit EnterClick(QAbstractButton* target)
        : QObject(target) {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || !isEnter(static_cast<QKeyEvent*>(e)))
            return false;
        // The filter is installed on the button itself, so the watched object is that button.
        // Enter is consumed even when the button is disabled, so it does not reach the parent as
        // well.
        auto* button = static_cast<QAbstractButton*>(watched);
        if (button->isEnabled())
            button->click();
        return true;
    }
};

} // namespace

// The pixmap has twice the pixels of the icon and a device pixel ratio of 2: a 14 px chevron gets
// 28 × 28 pixels, while the path below is still given in 14 px coordinates. This keeps the strokes
// sharp on high-density screens.
QLabel* chevron(Chevron kind) {
    const int size = kind == Chevron::Down ? 12 : 14;
    QPixmap pixmap(QSize(size, size) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the pixmap before the
        // label takes it.
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x94, 0xa3, 0xb8), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path;
        if (kind == Chevron::Down) {
            path.moveTo(2.5, 4.5);
            path.lineTo(6, 8);
            path.lineTo(9.5, 4.5);
        } else {
            path.moveTo(5, 2.5);
            path.lineTo(9.5, 7);
            path.lineTo(5, 11.5);
        }
        p.drawPath(path);
    }
    auto* l = new QLabel;
    l->setPixmap(pixmap);
    l->setFixedSize(size, size);
    setClasses(l, QStringLiteral("chev"));
    // Without this the icon would take the press itself and leave a dead spot in the cell.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

QWidget* groupSection(const QString& caption, QFrame* group) {
    auto* section = new QWidget;
    setClasses(section, QStringLiteral("group-section"));
    auto* box = new QVBoxLayout(section);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    if (!caption.isEmpty()) {
        auto* c = label(caption, QStringLiteral("group-caption"));
        // The same 14 px as the cells' left margin, so the caption lines up with their labels.
        c->setContentsMargins(14, 0, 0, 0);
        box->addWidget(c);
    }
    box->addWidget(group);
    return section;
}

// Makes an empty group with a vertical layout and no gaps, hands both out, then wraps the group
// with the other overload. Both out pointers are written without a check, so neither may be null.
QWidget* groupSection(const QString& caption, QFrame** group, QBoxLayout** cells) {
    auto* g = new QFrame;
    setClasses(g, QStringLiteral("group"));
    auto* gbox = new QVBoxLayout(g);
    gbox->setContentsMargins(0, 0, 0, 0);
    gbox->setSpacing(0);
    *group = g;
    *cells = gbox;
    return groupSection(caption, g);
}

// The text goes into a child label and not into the push button, because the row's layout has to
// share the width between label, value and chevron.
CellButton::CellButton(const QString& id, const QString& text, const QString& classes, Chevron chev)
    : m_row(new QHBoxLayout(this))
    , m_label(label(text, QStringLiteral("cell-label"))) {
    if (!id.isEmpty())
        setObjectName(id);
    setClasses(this, classes);
    setCursor(Qt::PointingHandCursor);
    // The text sits in a child label; a screen reader asks the button.
    setAccessibleName(text);
    m_row->setContentsMargins(14, 0, 14, 0);
    m_row->setSpacing(10);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setMinimumWidth(0);
    // The label takes the spare width, which pushes the value and chevron to the right edge.
    m_row->addWidget(m_label, 1);
    if (chev != Chevron::None)
        m_row->addWidget(chevron(chev));
}

void CellButton::setLabel(const QString& text) {
    if (m_label->text() == text)
        return;
    m_label->setText(text);
    setAccessibleName(text);
}

// Calls after the first return the same label, so callers can use this as a plain getter. Cells
// that never show a value never get one.
ElidedLabel* CellButton::valueWidget() {
    if (!m_value) {
        m_value = new ElidedLabel(QStringLiteral("cell-value"));
        m_value->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_value->capTo(this, kValueShare);
        m_valueBox = new QHBoxLayout;
        m_valueBox->setContentsMargins(0, 0, 0, 0);
        m_valueBox->setSpacing(6);
        m_valueBox->addWidget(m_value);
        // Index 1 is right after the label and before the chevron, if there is one. Adding the
        // layout to the row also makes the button the parent of the widgets in it.
        m_row->insertLayout(1, m_valueBox);
    }
    return m_value;
}

void CellButton::putBeforeValue(QWidget* lead) {
    // Called for its side effect: it creates m_valueBox when the cell has no value yet. Each lead
    // goes in at index 0, so a later one stands to the left of an earlier one.
    valueWidget();
    lead->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_valueBox->insertWidget(0, lead);
}

void CellButton::keyPressEvent(QKeyEvent* e) {
    // A cell acts on Enter as on Space, as a button of a dialog would.
    if (isEnter(e)) {
        click();
        return;
    }
    QPushButton::keyPressEvent(e);
}

// The button's own text is empty, so its natural height says nothing about the cell. The height is
// therefore fixed at 44, the minimum that plainCell() also uses.
QSize CellButton::sizeHint() const {
    return {QPushButton::sizeHint().width(), 44};
}

QWidget* plainCell(const QString& id, const QString& text, ElidedLabel** value) {
    auto* cell = new QWidget;
    if (!id.isEmpty())
        cell->setObjectName(id);
    setClasses(cell, QStringLiteral("cell"));
    // Lets a bare QWidget paint the background that the style sheet gives it.
    cell->setAttribute(Qt::WA_StyledBackground);
    cell->setMinimumHeight(44);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);
    row->addWidget(label(text, QStringLiteral("cell-label")), 1);
    *value = new ElidedLabel(QStringLiteral("cell-value"));
    (*value)->capTo(cell, kValueShare);
    row->addWidget(*value);
    return cell;
}

void updateSeparators(QFrame* group) {
    QList<QWidget*> shown;
    // Children come in the order of the group's child list, not of its layout, so the first and
    // last cells are right only when cells are added in the order they appear.
    for (QWidget* cell : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        // Hidden by the screen, not merely new: a cell just added to a shown group is shown later.
        if (hasClass(cell, QStringLiteral("cell")) && !(cell->testAttribute(Qt::WA_WState_ExplicitShowHide) &&
                                                        cell->testAttribute(Qt::WA_WState_Hidden)))
            shown.append(cell);
    for (QWidget* cell : shown) {
        // Old marks are removed before new ones are set, so repeated calls give the same result.
        // With cells A, B and C and A hidden, B gets "first" and C gets "separated last"; A is
        // skipped and keeps its old marks until it is shown and this runs again. A lone cell gets
        // both "first" and "last".
        QStringList classes = cell->property("class").toString().split(u' ', Qt::SkipEmptyParts);
        classes.removeAll(QStringLiteral("separated"));
        classes.removeAll(QStringLiteral("first"));
        classes.removeAll(QStringLiteral("last"));
        // The end cells round their outer corners: white cells would otherwise square the group's.
        if (cell == shown.first())
            classes.append(QStringLiteral("first"));
        else
            classes.append(QStringLiteral("separated"));
        if (cell == shown.last())
            classes.append(QStringLiteral("last"));
        setClasses(cell, classes.join(u' '));
    }
}

namespace {

// Owned by the choice, while the cell is held as a plain pointer, so the cell must outlive the
// choice.
class FocusRing final : public QObject {
public:
    FocusRing(QWidget* cell, QWidget* choice)
        : QObject(choice)
        , m_cell(cell) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            QStringList classes = m_cell->property("class").toString().split(u' ', Qt::SkipEmptyParts);
            // Removed on focus in as well, so the word is never in the list twice.
            classes.removeAll(QStringLiteral("focus"));
            if (event->type() == QEvent::FocusIn)
                classes.append(QStringLiteral("focus"));
            setClasses(m_cell, classes.join(u' '));
        }
        // The filter only watches: the choice still gets its focus events.
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_cell;
};

} // namespace

void ringWhileFocused(QWidget* cell, QWidget* choice) {
    choice->installEventFilter(new FocusRing(cell, choice));
}

void clickWithRow(QWidget* row, QAbstractButton* target) {
    row->setCursor(Qt::PointingHandCursor);
    new RowClick(row, target); // owned by the row
    new EnterClick(target);    // owned by the button
}

QString folderLeaf(const QString& path) {
    QString trimmed = path;
    // Trailing separators would make the last part empty, so they go first: "C:\Users\docs\" is
    // cut to "C:\Users\docs" and gives "docs". Both kinds of slash count on every platform.
    while (trimmed.endsWith(u'/') || trimmed.endsWith(u'\\'))
        trimmed.chop(1);
    const QStringList parts = trimmed.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    const QString leaf = parts.isEmpty() ? QString() : parts.last();
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:$"));
    // "D:\" is trimmed to "D:", which matches the drive pattern, and "/" is trimmed to nothing;
    // both come back as they were passed in.
    if (leaf.isEmpty() || drive.match(leaf).hasMatch())
        return path;
    return leaf;
}

} // namespace nv::ui
