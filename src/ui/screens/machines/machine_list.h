#pragma once

#include "engine/types.h"

#include <QFrame>
#include <QPointer>

#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QLabel;

namespace nv::ui {

// The workshop's machines, one row each, one of them chosen: step 2 of onboarding and the machine
// picker both list them here, each in its own look. The machines are held as data; the rows only
// draw them. A list loaded again keeps the rows of the machines it already shows and the choice.
class MachineList final : public QFrame {
    Q_OBJECT
public:
    enum class Look {
        Radios, // bordered rows, a radio with the name and "(PES)" after it
        Cells,  // cells of a grouped list: name, "PES · In use", a check at the end
    };

    explicit MachineList(Look look, QWidget* parent = nullptr);
    ~MachineList() override;

    // The loading line, until a list has come; a list already shown stays while another loads.
    void showLoading();
    // Shows these machines in this order. The chosen machine stays chosen while it is listed.
    void setMachines(std::vector<engine::Machine> machines);
    // No list: `instead` (taken over) stands where the rows were, such as a way to try again.
    void showInstead(QWidget* instead);
    const std::vector<engine::Machine>& machines() const { return m_machines; }

    // The machine this computer is bound to, marked "In use" in the cells.
    void setInUse(const std::optional<QString>& id);
    // Chooses that machine; an id not listed leaves none chosen.
    void choose(const QString& id);
    std::optional<engine::Machine> chosen() const;
    void setChoosable(bool choosable);

    // The control that chooses that machine, if it is listed.
    QAbstractButton* choiceFor(const QString& id) const;
    // What Tab stops at in the list, top to bottom.
    QList<QWidget*> controls() const;

signals:
    // The person chose a machine: a click, Enter or Space on a row. Not sent for choose().
    void chosenByUser();

private:
    struct Row;
    const Row* rowFor(const QString& id) const;
    Row makeRow(const engine::Machine& machine);
    void drawRow(Row& row);
    void clearRows();
    void setNote(const QString& text);
    void dropPlaceholders();
    void relayout();

    Look m_look;
    std::vector<engine::Machine> m_machines;
    std::vector<Row> m_rows; // in the order of m_machines
    std::optional<QString> m_inUse;
    QButtonGroup* m_group;
    QPointer<QLabel> m_note;     // loading, or no machines
    QPointer<QWidget> m_instead; // in place of a list that did not come
    bool m_listed = false;       // a list came and is shown
};

} // namespace nv::ui
