/*
 * Defines the logging categories the modules write to; the QtInfoMsg threshold keeps debug
 * messages off until a logging rule enables them.
 */
#include "categories.h"

namespace nv::logging {

Q_LOGGING_CATEGORY(lcSync, "nordvane.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBridge, "nordvane.bridge", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFiles, "nordvane.files", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLabels, "nordvane.labels", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPrint, "nordvane.print", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "nordvane.update", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "nordvane.ui", QtInfoMsg)

} // namespace nv::logging
