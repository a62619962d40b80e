#pragma once

#include "elided_label.h"

#include <QPushButton>
#include <QString>

class QAbstractButton;
class QBoxLayout;
class QHBoxLayout;
class QFrame;
class QLabel;
class QWidget;

// Building blocks of the grouped-list screens (settings, machine picker): a column of sections, each a
// caption, a white rounded group of full-width cells and optional lines after it.
namespace nv::ui {

enum class Chevron { None, Right, Down };

// The largest share of its cell's width a value may take.
inline constexpr double kValueShare = 0.74;

// A muted chevron icon: right 14 px on cells that open something, down 12 px on choice cells.
QLabel* chevron(Chevron kind);

// A section (caption optional) with its group; cells go into `*cells`.
QWidget* groupSection(const QString& caption, QFrame** group, QBoxLayout** cells);
// A section around a group that lays out its own cells.
QWidget* groupSection(const QString& caption, QFrame* group);

// A cell that can be pressed: label on the left, an optional value on the right, an optional chevron.
class CellButton final : public QPushButton {
    Q_OBJECT
public:
    CellButton(const QString& id, const QString& label, const QString& classes = QStringLiteral("cell"),
               Chevron chevron = Chevron::None);
    QLabel* labelWidget() const { return m_label; }
    // What the cell says, and so its name for a screen reader.
    void setLabel(const QString& text);
    // The value part; created on first use. Long values are cut with "…".
    ElidedLabel* valueWidget();
    // Puts `lead` (a dot) just before the value, 6 px from it.
    void putBeforeValue(QWidget* lead);
    QBoxLayout* row() const { return m_row; }
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QBoxLayout* m_row;
    QLabel* m_label;
    QHBoxLayout* m_valueBox = nullptr;
    ElidedLabel* m_value = nullptr;
};

// A cell that cannot be pressed.
QWidget* plainCell(const QString& id, const QString& label, ElidedLabel** value);

// Puts the 1 px separator above every visible cell of `group` except the first visible one, so a hidden
// first cell leaves no line at the top, and marks the first and last visible cells for their rounding.
void updateSeparators(QFrame* group);

// Gives a choice cell the "focus" class (the blue ring) while the invisible choice over it has focus.
void ringWhileFocused(QWidget* cell, QWidget* choice);

// Makes a click anywhere on `row` (its name, its format) a click on `target`, the row's radio, and
// Enter on the radio a click as Space is.
void clickWithRow(QWidget* row, QAbstractButton* target);

// The last path component of a folder; the whole path for a drive root or an empty leaf.
QString folderLeaf(const QString& path);

} // namespace nv::ui
