#include "login_item.h"

#import <ServiceManagement/ServiceManagement.h>

namespace nv::platform {

namespace {

// The program's own bundle as a login item, through the system's service for apps that open at log-in.
class MacLoginItem final : public LoginItem {
public:
    bool enabled() const override {
        return [SMAppService mainAppService].status == SMAppServiceStatusEnabled;
    }

    bool setEnabled(bool on) override {
        SMAppService* service = [SMAppService mainAppService];
        NSError* error = nil;
        if (on)
            return service.status == SMAppServiceStatusEnabled || [service registerAndReturnError:&error];
        return service.status == SMAppServiceStatusNotRegistered || [service unregisterAndReturnError:&error];
    }
};

} // namespace

std::unique_ptr<LoginItem> systemLoginItem(const QString&) {
    return std::make_unique<MacLoginItem>();
}

} // namespace nv::platform
