#pragma once

#include "updater/update_checker.h"

#include <QLocale>
#include <QString>

#include <optional>

// What the status and settings screens show of the update checker's state.
namespace nv::ui {


// Downloaded share of a download of known non-zero size, at most 1; none otherwise.
std::optional<double> updateFraction(const updater::UpdateState& state);
// The settings cell's short text.
QString updateLabel(const updater::UpdateState& state);
// The settings cell's tooltip; dates in `locale`'s full format.
QString updateDetail(const updater::UpdateState& state, const QLocale& locale = QLocale());

// The progress bar: a fill of `percent` (0..100), or the moving indeterminate fill when none.
struct UpdateBar {
    std::optional<int> percent;
    friend bool operator==(const UpdateBar&, const UpdateBar&) = default;
};
// No bar unless an update is downloading or installing.
std::optional<UpdateBar> updateBar(const updater::UpdateState& state);

} // namespace nv::ui
