/*
 * Turns an updater state into what the user reads: a short label, a longer detail line and the
 * value of a progress bar. The functions keep nothing between calls, so they can be called in any
 * order. The label and the bar both take their percentage from updateFraction and round it the
 * same way, so they agree for the same state.
 */
#include "update_texts.h"

#include <algorithm>
#include <cmath>

namespace nv::ui {

namespace {

using Kind = updater::UpdateState::Kind;

// Rounds to the nearest whole, so 0.996 already gives 100 before the download is complete.
int wholePercent(double fraction) {
    return static_cast<int>(std::lround(fraction * 100));
}

// Counts 1024 × 1024 bytes as one MB: 1572864 gives "1.5 MB". The decimal point stays a dot in
// every locale.
QString megabytes(qint64 bytes) {
    return QString::number(static_cast<double>(bytes) / 1024 / 1024, 'f', 1) + QStringLiteral(" MB");
}

} // namespace

std::optional<double> updateFraction(const updater::UpdateState& state) {
    // A zero total counts as unknown, which also keeps the division below from yielding a value
    // that cannot be rounded.
    if (state.kind != Kind::Updating || !state.total || *state.total == 0)
        return std::nullopt;
    // Capped, so 120 bytes of an expected 100 still give 1.0.
    return std::min(1.0, static_cast<double>(state.downloaded) / static_cast<double>(*state.total));
}

QString updateLabel(const updater::UpdateState& state) {
    switch (state.kind) {
    case Kind::Checking:
        return QStringLiteral("Checking…");
    case Kind::Updating: {
        QString label = QStringLiteral("Update ") + state.version;
        // Without a known total the label ends after the version.
        if (const auto fraction = updateFraction(state))
            label += QStringLiteral(" · %1 %").arg(wholePercent(*fraction));
        return label;
    }
    case Kind::Installing:
        return QStringLiteral("Installing…");
    case Kind::Current:
        return QStringLiteral("Up to date");
    case Kind::Available:
        // No software updater knows of a program that no package installed.
        if (state.installer == updater::UpdateInstaller::ReadOnlyFolder)
            return QStringLiteral("Version %1 is available — the program's folder is not writable, so it "
                                  "cannot update itself. Get the new version from %2")
                .arg(state.version, state.url);
        return QStringLiteral("Version %1 is available — install it with your system's software updater")
            .arg(state.version);
    case Kind::Failed:
        return QStringLiteral("Check failed");
    case Kind::Idle:
        break;
    }
    return QStringLiteral("Check");
}

QString updateDetail(const updater::UpdateState& state, const QLocale& locale) {
    switch (state.kind) {
    case Kind::Updating:
        if (state.total && *state.total != 0)
            return megabytes(state.downloaded) + QStringLiteral(" of ") + megabytes(*state.total);
        return QStringLiteral("Downloading ") + state.version;
    case Kind::Installing:
        return QStringLiteral("Installing ") + state.version +
               QStringLiteral(" — the app will close and open again.");
    case Kind::Current:
    case Kind::Available:
        // The dash stands in when no check time is recorded.
        return QStringLiteral("Checked ") + (state.checkedAt
                                                 ? locale.toString(*state.checkedAt, QLocale::LongFormat)
                                                 : QStringLiteral("—"));
    case Kind::Failed:
        return state.message;
    case Kind::Idle:
    case Kind::Checking:
        break;
    }
    return QStringLiteral("Check for updates");
}

std::optional<UpdateBar> updateBar(const updater::UpdateState& state) {
    if (state.kind == Kind::Installing)
        return UpdateBar{100};
    if (state.kind != Kind::Updating)
        return std::nullopt;
    if (const auto fraction = updateFraction(state))
        return UpdateBar{wholePercent(*fraction)};
    // A bar without a value, as distinct from no bar: the download runs but its total is unknown.
    return UpdateBar{std::nullopt};
}

} // namespace nv::ui
