#include "ui/servers/server_actions.h"

#include "core/common/formatting.h"
#include "ui/shell/qml_outcome.h"
#include "ui/servers/server_list_logic.h"

#include <QClipboard>
#include <QGuiApplication>


namespace zevi {

namespace {

QCoro::Task<QVariantMap> selectThenConnect(QPointer<AppController> controller, Server server, QString subscriptionId)
{
    const QVariantMap selected = co_await qmlOutcome(controller->select(server, subscriptionId));
    if (!controller || !isDone(selected))
        co_return selected;
    if (controller->status().state == VpnState::connected)
        co_return selected;
    const QVariantMap connected = co_await qmlOutcome(controller->connect());
    co_return connected;
}

}  // namespace

ServerActions::ServerActions(QObject *parent) : QObject(parent) {}

void ServerActions::setController(AppController *controller)
{
    if (m_controller == controller)
        return;
    QObject::disconnect(m_listener);
    m_controller = controller;
    if (controller)
        m_listener = connect(controller, &AppController::revised, this, &ServerActions::changed);
    emit controllerChanged();
    emit changed();
}

const Subscription *ServerActions::subscription(const QString &id) const
{
    if (!m_controller)
        return nullptr;
    for (const Subscription &candidate : m_controller->subscriptions()) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}

std::optional<Server> ServerActions::server(const QString &subscriptionId, const QString &serverId) const
{
    if (const Subscription *owner = subscription(subscriptionId)) {
        for (const Server &candidate : owner->servers) {
            if (candidate.id() == serverId)
                return candidate;
        }
    }
    return std::nullopt;
}

QCoro::QmlTask ServerActions::select(const QString &subscriptionId, const QString &serverId)
{
    const auto found = server(subscriptionId, serverId);
    if (!found)
        return nothingDone();
    return qmlOutcome(m_controller->select(*found, subscriptionId));
}

QCoro::QmlTask ServerActions::selectAndConnect(const QString &subscriptionId, const QString &serverId)
{
    const auto found = server(subscriptionId, serverId);
    if (!found)
        return nothingDone();
    return selectThenConnect(m_controller, *found, subscriptionId);
}

QCoro::QmlTask ServerActions::updateSubscription(const QString &subscriptionId)
{
    const Subscription *found = subscription(subscriptionId);
    if (!found)
        return nothingDone();
    return qmlOutcome(m_controller->updateWithNotice(*found));
}

QCoro::QmlTask ServerActions::pingAll()
{
    if (!m_controller)
        return nothingDone();
    return qmlOutcome(m_controller->pingAllWithNotice());
}

QCoro::QmlTask ServerActions::refreshAll()
{
    if (!m_controller)
        return nothingDone();
    return qmlOutcome(m_controller->refreshAll());
}

QCoro::QmlTask ServerActions::removeServer(const QString &subscriptionId, const QString &serverId)
{
    // The controller wants the element of its own list.
    if (const Subscription *owner = subscription(subscriptionId)) {
        for (const Server &candidate : owner->servers) {
            if (candidate.id() == serverId)
                return qmlOutcome(m_controller->removeServer(candidate));
        }
    }
    return nothingDone();
}

QCoro::QmlTask ServerActions::removeSubscription(const QString &subscriptionId)
{
    if (!subscription(subscriptionId))
        return nothingDone();
    return qmlOutcome(m_controller->removeSubscription(subscriptionId));
}

void ServerActions::toggleCollapsed(const QString &subscriptionId)
{
    if (m_controller)
        m_controller->toggleCollapsed(subscriptionId);
}

bool ServerActions::settingsHidden(const QString &subscriptionId) const
{
    const Subscription *found = subscription(subscriptionId);
    return found && m_controller->settingsHidden(*found);
}

QVariantMap ServerActions::serverDetails(const QString &subscriptionId, const QString &serverId) const
{
    const auto found = server(subscriptionId, serverId);
    if (!found)
        return {};
    const Subscription *owner = subscription(subscriptionId);
    const auto ping = m_controller->pings().constFind(serverId);
    QString latency = QStringLiteral("Не проверена");
    if (ping != m_controller->pings().cend())
        latency = *ping < 0 ? QStringLiteral("Нет связи") : QString::number(*ping) + QStringLiteral(" мс");
    return {
        {QStringLiteral("name"), found->name()},
        {QStringLiteral("description"), found->description()},
        {QStringLiteral("countryCode"), found->countryCode().value_or(QString())},
        {QStringLiteral("protocol"), found->protocolLabel()},
        {QStringLiteral("transport"), found->details()},
        {QStringLiteral("address"), found->address + QLatin1Char(':') + QString::number(found->port)},
        {QStringLiteral("latency"), latency},
        {QStringLiteral("source"), found->source},
        {QStringLiteral("manual"), owner->manual},
        {QStringLiteral("settingsHidden"), m_controller->settingsHidden(*owner)},
    };
}

void ServerActions::copyText(const QString &text) const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QVariantList ServerActions::profiles() const
{
    QVariantList result;
    if (!m_controller)
        return result;
    const QDateTime now = clock();
    for (const Subscription &subscription : m_controller->subscriptions()) {
        if (subscription.manual)
            continue;
        const UserInfo &info = subscription.userInfo;
        const qint64 used = info.upload + info.download;
        const auto expires = info.expireDate();
        result.append(QVariantMap{
            {QStringLiteral("id"), subscription.id},
            {QStringLiteral("title"), subscription.title},
            {QStringLiteral("maskedUrl"), subscription.maskedUrl()},
            {QStringLiteral("url"), subscription.url},
            {QStringLiteral("active"), serverlist::isActive(info, now)},
            {QStringLiteral("traffic"), info.total > 0 ? formatBytes(used) + QStringLiteral(" из ") + formatBytes(info.total)
                                                       : QStringLiteral("Безлимит")},
            {QStringLiteral("hasLimit"), info.total > 0},
            {QStringLiteral("usedFraction"), info.usedFraction()},
            {QStringLiteral("used"), info.total <= 0 && used > 0 ? formatBytes(used) : QString()},
            {QStringLiteral("validity"), info.expire > 0 && expires ? QStringLiteral("до ") + formatDate(expires->toLocalTime())
                                                                    : QStringLiteral("Бессрочно")},
            {QStringLiteral("servers"), QString::number(subscription.servers.size())},
            {QStringLiteral("updated"), subscription.updatedAt ? serverlist::ago(*subscription.updatedAt, now) : QString()},
            {QStringLiteral("announcement"), subscription.announce ? stripEmoji(*subscription.announce) : QString()},
            {QStringLiteral("webUrl"), subscription.webUrl.value_or(QString())},
            {QStringLiteral("supportUrl"), subscription.supportUrl.value_or(QString())},
        });
    }
    return result;
}

}  // namespace zevi
