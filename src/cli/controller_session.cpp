#include "cli/controller_session.h"

#include "app/controller_errors.h"
#include "cli/commands.h"

#include <variant>

namespace zevi::cli {

ControllerSession::ControllerSession() : m_controller(AppController::createDefault())
{
    NotificationService &notifications = m_controller->notifications();
    QObject::connect(&notifications, &NotificationService::changed, &notifications, [this, &notifications] {
        const auto shown = notifications.current();
        if (!shown)
            return;
        if (shown->kind == NotificationKind::error) {
            m_sawError = true;
            printError(shown->message);
        } else {
            printLine(shown->message.toUtf8());
        }
    });
    run(m_controller->load());
}

ControllerSession::~ControllerSession()
{
    m_controller->dispose();
}

std::optional<QString> ControllerSession::run(QCoro::Task<> task)
{
    // QCoro::waitFor never returns from a task that throws: the failure becomes a value first.
    auto settle = [](QCoro::Task<> pending) -> QCoro::Task<std::optional<QString>> {
        try {
            co_await std::move(pending);
        } catch (const std::exception &failure) {
            co_return errorMessage(failure);
        }
        co_return std::nullopt;
    };
    return QCoro::waitFor(settle(std::move(task)));
}

std::variant<bool, QString> ControllerSession::run(QCoro::Task<bool> task)
{
    auto settle = [](QCoro::Task<bool> pending) -> QCoro::Task<std::variant<bool, QString>> {
        try {
            const bool result = co_await std::move(pending);
            co_return result;
        } catch (const std::exception &failure) {
            co_return errorMessage(failure);
        }
    };
    return QCoro::waitFor(settle(std::move(task)));
}

std::optional<Server> ControllerSession::findServer(const QString &key) const
{
    const std::vector<Server> servers = m_controller->allServers();
    bool isNumber = false;
    const int number = key.toInt(&isNumber);
    if (isNumber && number >= 1 && size_t(number) <= servers.size())
        return servers[size_t(number) - 1];
    for (const Server &server : servers) {
        if (server.id() == key)
            return server;
    }
    return std::nullopt;
}

const Subscription *ControllerSession::findSubscription(const QString &key) const
{
    const std::vector<Subscription> &subscriptions = m_controller->subscriptions();
    bool isNumber = false;
    const int number = key.toInt(&isNumber);
    if (isNumber && number >= 1 && size_t(number) <= subscriptions.size())
        return &subscriptions[size_t(number) - 1];
    for (const Subscription &subscription : subscriptions) {
        if (subscription.id == key)
            return &subscription;
    }
    return nullptr;
}

}  // namespace zevi::cli
