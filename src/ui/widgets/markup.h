#pragma once

#include <QString>

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// Small builders for the screens. A screen element's id becomes the widget's objectName; its classes
// go into the "class" property that the style sheet selects on. Every text placed here is plain text:
// names from the cloud, the configuration or the file system are never read as markup.
namespace nv::ui {

void setClasses(QWidget* widget, const QString& classes);
void addClass(QWidget* widget, const QString& name);
bool hasClass(const QWidget* widget, const QString& name);

QLabel* label(const QString& text, const QString& classes = {}, QWidget* parent = nullptr);
QPushButton* button(const QString& id, const QString& text, const QString& classes = {},
                    QWidget* parent = nullptr);
// A white card with its own vertical layout (returned through `layout`).
QFrame* card(QBoxLayout** layout, const QString& id = {});
// The product heading ("Nordvane Link" with "vane" in the accent colour) and its subtitle, whose label
// is handed out through `sub` for a screen that changes it.
QWidget* heading(const QString& subtitle, QLabel** sub = nullptr);
// Letter spacing in em of the font's pixel size: the style sheet cannot give it. Set before the widget's
// first polish, which takes the font it finds as the base of every later one.
void setLetterSpacingEm(QWidget* widget, qreal em, int pixelSize);
// A tooltip that shows `text` as it is, also when it looks like markup; empty stays empty.
QString plainToolTip(const QString& text);
// Setters that leave a widget alone when nothing changes, so a screen updated in place with what it
// already shows costs no relayout and no repaint.
void setTextIfChanged(QLabel* label, const QString& text);
void setToolTipIfChanged(QWidget* widget, const QString& tip);
void setClassesIfChanged(QWidget* widget, const QString& classes);
// A vertical gap of `px` pixels.
QWidget* spacer(int px);

} // namespace nv::ui
