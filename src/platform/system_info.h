#pragma once

#include <optional>
#include <QString>

namespace nv::platform {

// Facts about this computer and program. Each may be unknown.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;

    virtual std::optional<QString> platformName() const = 0; // "macos", "windows", "linux", ...
    virtual std::optional<QString> systemVersion() const = 0;
    virtual std::optional<QString> hostName() const = 0;
    virtual std::optional<QString> timeZone() const = 0;   // IANA name, e.g. "Europe/Prague"
    virtual std::optional<QString> uiLanguage() const = 0; // BCP 47 tag, e.g. "cs-CZ"
    virtual std::optional<QString> appVersion() const = 0;
};

class QtSystemInfo final : public SystemInfo {
public:
    std::optional<QString> platformName() const override;
    std::optional<QString> systemVersion() const override;
    std::optional<QString> hostName() const override;
    std::optional<QString> timeZone() const override;
    std::optional<QString> uiLanguage() const override;
    std::optional<QString> appVersion() const override;
};

} // namespace nv::platform
