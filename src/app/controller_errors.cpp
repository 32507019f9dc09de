#include "app/controller_errors.h"

#include "features/subscription/data/subscription_service.h"
#include "features/subscription/domain/deep_link.h"

namespace zevi {

QString errorMessage(const std::exception &failure)
{
    if (const auto *subscription = dynamic_cast<const SubscriptionException *>(&failure))
        return subscription->message();
    if (const auto *link = dynamic_cast<const DeepLinkException *>(&failure))
        return link->message();
    return QString::fromUtf8(failure.what());
}

}  // namespace zevi
