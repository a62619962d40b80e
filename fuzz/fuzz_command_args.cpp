// The command table's argument decoding: every accessor on every member of an arbitrary argument
// object, and on a member that is not there.
#include "host/command_args.h"
#include "require.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

using namespace nv::host;

using nv::fuzz::require;

namespace {

template <typename T>
void decoded(const nv::Result<T>& result, const QString& key) {
    // A refusal always names the key it is about.
    if (!result.ok())
        require(result.error().contains(u'`' + key + u'`'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QJsonObject object = QJsonDocument::fromJson(input).object();
    const CommandArgs args(QStringLiteral("fuzz_command"), object);

    QStringList keys = object.keys();
    keys.append(QStringLiteral("absent"));
    for (const QString& key : keys) {
        decoded(args.text(key), key);
        decoded(args.optionalText(key), key);
        decoded(args.bytes(key), key);
        decoded(args.optionalNumber(key), key);
        decoded(args.optionalBool(key), key);
        (void)describeJson(object.value(key));
    }
    return 0;
}
