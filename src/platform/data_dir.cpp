#include "data_dir.h"

#include <nv/build_settings.h>
#include <QStandardPaths>

namespace nv::platform {

QString dataDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' +
           QString::fromUtf8(nv::build::kAppId);
}

} // namespace nv::platform
