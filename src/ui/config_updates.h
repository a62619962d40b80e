#pragma once

#include "engine/types.h"

#include <QJsonValue>
#include <QString>

#include <utility>

// Builds a configuration update without a braced list (GCC 12: docs/coroutines.md, 3).
namespace nv::ui {

inline engine::ConfigUpdate set(QString key, QJsonValue value) {
    return {std::move(key), std::move(value)};
}
inline engine::ConfigUpdate unset(QString key) {
    return {std::move(key), std::nullopt};
}

template <typename... Updates>
engine::ConfigUpdates updates(Updates&&... pairs) {
    engine::ConfigUpdates out;
    out.reserve(sizeof...(pairs));
    (out.push_back(std::forward<Updates>(pairs)), ...);
    return out;
}

} // namespace nv::ui
