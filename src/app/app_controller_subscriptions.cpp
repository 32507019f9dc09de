// Bringing subscriptions and servers in, refreshing them, removing them and keeping the user's
// edits of servers.

#include "app/app_controller.h"

#include "app/controller_errors.h"
#include "core/common/lines.h"
#include "features/subscription/domain/deep_link.h"
#include "features/subscription/domain/sub_parser.h"

#include <QUrl>

#include <algorithm>

namespace zevi {

namespace {

const QString kManualId = QStringLiteral("manual");
const QString kManualTitle = QStringLiteral("Добавлено вручную");

QString updateFailure(const std::exception &failure)
{
    return QStringLiteral("Не удалось обновить подписку. ") + errorMessage(failure);
}

}  // namespace

Subscription &AppController::manualCollection()
{
    for (Subscription &subscription : m_subscriptions) {
        if (subscription.manual)
            return subscription;
    }
    Subscription manual;
    manual.id = kManualId;
    manual.title = kManualTitle;
    manual.manual = true;
    m_subscriptions.push_back(std::move(manual));
    return m_subscriptions.back();
}

QCoro::Task<bool> AppController::importAny(QString input)
{
    const QPointer self(this);
    const QString text = parseDeepLink(input);
    if (text.isEmpty())
        throw SubscriptionException(QStringLiteral("Вставьте ссылку на подписку или сервер"));

    const QStringList lines = nonBlankLines(text);
    const bool hasShareLink = std::any_of(lines.begin(), lines.end(), [](const QString &line) { return looksLikeShareLink(line); });

    if (!hasShareLink && !text.startsWith(QLatin1Char('{')) && !text.startsWith(QLatin1Char('['))) {
        const QString address = RemnawaveSource::normalizeUrl(lines.value(0));
        // Read as tolerantly as the download reads it: panels put "|", "{}" and spaces in paths.
        const QUrl url(address);
        if (!url.isValid() || !url.host().contains(QLatin1Char('.')))
            throw SubscriptionException(QStringLiteral("Это не похоже на ссылку подписки"));
        for (const Subscription &subscription : m_subscriptions) {
            if (subscription.url == address) {
                emit alreadyAddedEvents(subscription);
                co_return false;
            }
        }
        if (!m_settings.dataNoticeAccepted && askConsent) {
            const bool accepted = co_await askConsent();
            if (!self)
                co_return false;
            if (!accepted)
                throw SubscriptionException(QStringLiteral("Подписка не добавлена"));
            co_await saveSettings([](AppSettings &settings) {
                settings.dataNoticeAccepted = true;
                settings.statsNoticeShown = true;
            });
            if (!self)
                co_return false;
            syncTelemetry();
        }

        Subscription subscription;
        subscription.id = QString::number(m_services.now());
        subscription.title = url.host();
        subscription.url = address;

        {
            const auto busy = markBusy();
            co_await m_services.source->fetch(subscription, headers());
        }
        if (!self)
            co_return false;

        m_subscriptions.insert(m_subscriptions.begin(), subscription);
        const std::optional<QString> first =
            subscription.servers.empty() ? std::nullopt : std::optional(subscription.servers.front().id());
        if (!m_selectedId || !hasServer(m_selectedId))
            m_selectedId = first;
        co_await save();
        if (!self)
            co_return false;
        notify();
        pingAll();
        co_return true;
    }

    std::vector<Server> servers;
    try {
        servers = parseSubscriptionBody(text);
    } catch (const MalformedDocumentError &) {
        servers.clear();
    }
    if (servers.empty())
        throw SubscriptionException(QStringLiteral("Не удалось разобрать конфигурацию"));
    Subscription &manual = manualCollection();
    QSet<QString> known;
    for (const Server &server : manual.servers)
        known.insert(server.id());
    for (const Server &server : servers) {
        if (!known.contains(server.id()))
            manual.servers.push_back(server);
    }
    if (!m_selectedId)
        m_selectedId = servers.front().id();
    co_await save();
    if (!self)
        co_return false;
    notify();
    co_return true;
}

QCoro::Task<> AppController::handleLink(QString text)
{
    const QPointer self(this);
    std::optional<QString> failure;
    bool imported = false;
    try {
        imported = co_await importAny(text);
    } catch (const std::exception &error) {
        failure = errorMessage(error);
    }
    if (!self)
        co_return;
    if (failure) {
        m_notifications->error(*failure, QStringLiteral("Вставить вручную"), [self] {
            if (self)
                emit self->manualEntryRequests();
        });
    } else if (imported) {
        m_notifications->success(QStringLiteral("Подписка добавлена"));
    }
}

QCoro::Task<> AppController::updateSubscription(Subscription subscription)
{
    const QPointer self(this);
    const auto busy = markBusy();
    // Fetched into a copy without the user's edits: the list may change while the answer is
    // awaited, so a reference into it would not survive, and the edits that count are those
    // present when the answer arrives.
    Subscription fresh = subscription;
    if (const Subscription *current = findSubscription(subscription.id))
        fresh = *current;
    fresh.overrides = Json::object();
    co_await m_services.source->fetch(fresh, headers());
    if (!self)
        co_return;
    if (Subscription *current = findSubscription(fresh.id))
        takeAnswer(*current, std::move(fresh));
    if (!hasServer(m_selectedId)) {
        if (m_status.state == VpnState::connected) {
            m_notifications->warning(QStringLiteral("Текущий сервер удалён из подписки"));
        } else {
            const std::vector<Server> servers = allServers();
            m_selectedId = servers.empty() ? std::nullopt : std::optional(servers.front().id());
        }
    }
    co_await save();
}

QCoro::Task<> AppController::updateWithNotice(Subscription subscription)
{
    const QPointer self(this);
    std::optional<QString> failure;
    try {
        co_await updateSubscription(subscription);
    } catch (const std::exception &error) {
        failure = updateFailure(error);
    }
    if (!self)
        co_return;
    if (failure)
        m_notifications->error(*failure);
    else
        m_notifications->success(QStringLiteral("Подписка обновлена"));
}

QCoro::Task<> AppController::updateSequence(std::shared_ptr<bool> ok)
{
    const QPointer self(this);
    std::vector<Subscription> targets;
    for (const Subscription &subscription : m_subscriptions) {
        if (!subscription.manual)
            targets.push_back(subscription);
    }
    for (const Subscription &subscription : targets) {
        try {
            co_await updateSubscription(subscription);
        } catch (const std::exception &) {
            *ok = false;
        }
        if (!self)
            co_return;
    }
}

QCoro::Task<> AppController::refreshAll()
{
    const QPointer self(this);
    QTimer slow;
    slow.setSingleShot(true);
    slow.setInterval(5000);
    QObject::connect(&slow, &QTimer::timeout, this,
                     [this] { m_notifications->warning(QStringLiteral("Обновление занимает больше времени…")); });
    slow.start();

    auto ok = std::make_shared<bool>(true);
    QCoro::Task<> updates = updateSequence(ok);
    QCoro::Task<> probes = pingAll();
    co_await updates;
    co_await probes;
    if (!self)
        co_return;
    slow.stop();

    std::optional<int> latency;
    if (const std::optional<Server> server = selected(); server && m_pings.contains(server->id()))
        latency = m_pings.value(server->id());
    const bool any = std::any_of(m_subscriptions.begin(), m_subscriptions.end(),
                                 [](const Subscription &subscription) { return !subscription.manual; });
    if (!*ok)
        m_notifications->error(QStringLiteral("Не удалось обновить подписку. Проверьте соединение"));
    else if ((!latency || *latency >= 0) && any)
        m_notifications->success(QStringLiteral("Подписка и пинг обновлены"));
    else if (!latency || *latency >= 0)
        m_notifications->success(latency ? QStringLiteral("Пинг обновлён: %1 мс").arg(*latency) : QStringLiteral("Пинг обновлён"));
    else if (any)
        m_notifications->warning(QStringLiteral("Подписка обновлена, пинг недоступен"));
    else
        m_notifications->warning(QStringLiteral("Пинг недоступен"));
}

QCoro::Task<> AppController::updateAllIfNeeded()
{
    const QPointer self(this);
    std::vector<Subscription> candidates;
    for (const Subscription &subscription : m_subscriptions) {
        if (subscription.manual)
            continue;
        const bool refused = isPremium(subscription)
                          && !subscription.params.flag(QStringLiteral("subscription-auto-update-enable")).value_or(true);
        if (!refused)
            candidates.push_back(subscription);
    }
    for (const Subscription &candidate : candidates) {
        const Subscription *current = findSubscription(candidate.id);
        if (!current)
            continue;
        // A panel's interval of 0 or less (kept from an older answer) is no interval.
        const int own = current->updateHours.value_or(12);
        const int hours = m_settings.updateHours >= 1 ? m_settings.updateHours : own >= 1 ? own : 12;
        const bool stale = !current->updatedAt
                        || (m_services.now() - current->updatedAt->toMSecsSinceEpoch()) / 60000 >= qint64(hours) * 60;
        if (!stale)
            continue;
        co_await updateWithNotice(*current);
        if (!self)
            co_return;
    }
}

QCoro::Task<> AppController::removeServer(const Server &server)
{
    const QPointer self(this);
    const Server *target = &server;
    for (Subscription &subscription : m_subscriptions) {
        if (!subscription.manual)
            continue;
        std::erase_if(subscription.servers, [target](const Server &candidate) { return &candidate == target; });
    }
    std::erase_if(m_subscriptions,
                  [](const Subscription &subscription) { return subscription.manual && subscription.servers.empty(); });
    co_await save();
    if (!self)
        co_return;
    notify();
}

QCoro::Task<> AppController::removeSubscription(QString subscriptionId)
{
    const QPointer self(this);
    std::erase_if(m_subscriptions, [&](const Subscription &subscription) { return subscription.id == subscriptionId; });
    if (!hasServer(m_selectedId)) {
        const std::vector<Server> servers = allServers();
        m_selectedId = servers.empty() ? std::nullopt : std::optional(servers.front().id());
    }
    co_await save();
    if (!self)
        co_return;
    notify();
}

void AppController::takeAnswer(Subscription &current, Subscription answer)
{
    current.title = std::move(answer.title);
    current.url = std::move(answer.url);
    current.userInfo = answer.userInfo;
    current.updatedAt = std::move(answer.updatedAt);
    current.announce = std::move(answer.announce);
    current.supportUrl = std::move(answer.supportUrl);
    current.webUrl = std::move(answer.webUrl);
    current.updateHours = answer.updateHours;
    current.routingHeader = std::move(answer.routingHeader);
    current.params = std::move(answer.params);
    current.servers = std::move(answer.servers);
    // The answer's servers are unedited; the user's edits as they stand now go on top.
    current.applyOverrides();
}

void AppController::restoreOriginal(Subscription &subscription)
{
    for (Server &server : subscription.servers) {
        if (!server.fixedId)
            continue;
        if (std::optional<Server> original = serverFromSource(server.source))
            server = std::move(*original);
    }
}

QCoro::Task<> AppController::saveServerEdit(QString subscriptionId, Server server, Json outbound, QString name)
{
    const QPointer self(this);
    Subscription *subscription = findSubscription(subscriptionId);
    if (!subscription)
        co_return;
    if (!subscription->overrides.is_object())
        subscription->overrides = Json::object();
    Json entry = Json::object();
    entry["name"] = toStd(name);
    entry["outbound"] = std::move(outbound);
    subscription->overrides[toStd(server.id())] = std::move(entry);
    restoreOriginal(*subscription);
    subscription->applyOverrides();
    co_await save();
    if (!self)
        co_return;
    notify();
}

QCoro::Task<> AppController::resetServerEdit(QString subscriptionId, Server server)
{
    const QPointer self(this);
    Subscription *subscription = findSubscription(subscriptionId);
    if (!subscription)
        co_return;
    if (subscription->overrides.is_object())
        subscription->overrides.erase(toStd(server.id()));
    restoreOriginal(*subscription);
    subscription->applyOverrides();
    co_await save();
    if (!self)
        co_return;
    notify();
}

}  // namespace zevi
