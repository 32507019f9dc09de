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

QString failureSentence(const std::exception_ptr &failure)
{
    if (!failure)
        return QStringLiteral("Что-то пошло не так. Попробуйте ещё раз.");
    try {
        std::rethrow_exception(failure);
    } catch (const SubscriptionException &error) {
        return error.message();
    } catch (const DeepLinkException &error) {
        return error.message();
    } catch (const std::exception &error) {
        qWarning("zevi: operation failed: %s", error.what());
    } catch (...) {
        qWarning("zevi: operation failed");
    }
    return QStringLiteral("Что-то пошло не так. Попробуйте ещё раз.");
}

}  // namespace zevi
