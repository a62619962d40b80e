#pragma once

#include <QString>

#include <memory>

namespace nv::platform {

// Whether the system starts the program when the user logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual bool enabled() const = 0;
    // False when the system refused.
    virtual bool setEnabled(bool on) = 0;
};

// What the program is given on its command line when the system starts it at log-in.
inline constexpr const char* kStartedAtLogInArgument = "--started-at-log-in";

// The platform's login item for the program at `programPath`.
std::unique_ptr<LoginItem> systemLoginItem(const QString& programPath);

} // namespace nv::platform
