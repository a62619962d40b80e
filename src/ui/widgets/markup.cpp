/*
 * Creates the basic widgets of the screens and keeps their style classes in step with the style
 * sheet. The classes are a space-separated string in one dynamic property, and every change to it
 * made here ends in setClasses(), which restyles the widget. Builders called without a parent
 * return a widget that the caller has to put into a layout or give a parent.
 */
#include "markup.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

namespace nv::ui {

namespace {
const char* const kClass = "class";
// The heading's size in the style sheet; letter spacing is given in em of it.
constexpr int kHeadingPx = 18;

// Qt does not look at property selectors again when a dynamic property changes, so the widget is
// taken through the style once more. Without this a new class would have no visible effect.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}
} // namespace

void setClasses(QWidget* widget, const QString& classes) {
    widget->setProperty(kClass, classes);
    repolish(widget);
}

// A name that is already there costs no restyle. The first class is stored without a leading
// space, so comparisons with the whole string keep working.
void addClass(QWidget* widget, const QString& name) {
    if (hasClass(widget, name))
        return;
    const QString current = widget->property(kClass).toString();
    setClasses(widget, current.isEmpty() ? name : current + u' ' + name);
}

// Compares whole words, so "cell" is not found in "cell-value".
bool hasClass(const QWidget* widget, const QString& name) {
    return widget->property(kClass).toString().split(u' ', Qt::SkipEmptyParts).contains(name);
}

// The conversion escapes markup and wraps the text in rich text, so "<b>" shows as typed and long
// tips can wrap. Empty text is returned as it is, because its converted form would no longer be
// empty.
QString plainToolTip(const QString& text) {
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QLabel* label(const QString& text, const QString& classes, QWidget* parent) {
    auto* l = new QLabel(parent);
    // The format is set before the text, so the label never tries to detect markup in it.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    if (!classes.isEmpty())
        setClasses(l, classes);
    return l;
}

QPushButton* button(const QString& id, const QString& text, const QString& classes, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    if (!id.isEmpty())
        b->setObjectName(id);
    if (!classes.isEmpty())
        setClasses(b, classes);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QFrame* card(QBoxLayout** layout, const QString& id) {
    auto* frame = new QFrame;
    if (!id.isEmpty())
        frame->setObjectName(id);
    setClasses(frame, QStringLiteral("card"));
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(16, 16, 16, 16);
    box->setSpacing(6);
    *layout = box;
    return frame;
}

void setLetterSpacingEm(QWidget* widget, qreal em, int pixelSize) {
    QFont font = widget->font();
    // Absolute spacing is in pixels, so the em value is multiplied by the font size: -0.02 em at
    // 18 px gives -0.36 px.
    font.setLetterSpacing(QFont::AbsoluteSpacing, em * pixelSize);
    widget->setFont(font);
}

QWidget* heading(const QString& subtitle, QLabel** sub) {
    auto* head = new QWidget;
    auto* box = new QVBoxLayout(head);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    auto* title = new QLabel;
    title->setObjectName(QStringLiteral("heading"));
    // Our own fixed text: the only rich text on any screen.
    title->setTextFormat(Qt::RichText);
    title->setText(QStringLiteral("Nord<span style=\"color:#1a6bf5\">vane</span> Link"));
    setLetterSpacingEm(title, -0.02, kHeadingPx);
    box->addWidget(title);
    QLabel* subLabel = label(subtitle, QStringLiteral("sub"));
    box->addWidget(subLabel);
    if (sub)
        *sub = subLabel;
    box->addSpacing(20);
    return head;
}

QWidget* spacer(int px) {
    auto* w = new QWidget;
    w->setFixedHeight(px);
    return w;
}

// The comparison is with the whole text the label holds, not with what fits on screen.
void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

void setToolTipIfChanged(QWidget* widget, const QString& tip) {
    if (widget->toolTip() != tip)
        widget->setToolTip(tip);
}

// Compares the raw string, so the same classes in another order count as a change and restyle the
// widget.
void setClassesIfChanged(QWidget* widget, const QString& classes) {
    if (widget->property("class").toString() != classes)
        setClasses(widget, classes);
}

} // namespace nv::ui
