#include "ui/servers/server_list_model.h"

#include "ui/servers/server_list_logic.h"

namespace zevi {

ServerListModel::ServerListModel(QObject *parent) : QAbstractListModel(parent) {}

void ServerListModel::setController(AppController *controller)
{
    if (m_controller == controller)
        return;
    QObject::disconnect(m_listener);
    QObject::disconnect(m_latencyListener);
    m_controller = controller;
    if (controller) {
        // Latencies come one row at a time through onLatency; the connection status is not shown here.
        m_listener = connect(controller, &AppController::listRevised, this, &ServerListModel::refresh);
        m_latencyListener = connect(controller, &AppController::latencyChanged, this, &ServerListModel::onLatency);
    }
    refresh();
    emit controllerChanged();
}

int ServerListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> ServerListModel::roleNames() const
{
    return {
        {SectionRole, "section"},
        {SubscriptionIdRole, "subscriptionId"},
        {ServerIdRole, "serverId"},
        {LastInSectionRole, "lastInSection"},
        {FirstServerRole, "firstServer"},
        {HeaderRole, "header"},
        {NameRole, "name"},
        {DetailsRole, "details"},
        {CountryRole, "countryCode"},
        {LatencyRole, "latency"},
        {MeasuringRole, "measuring"},
        {SelectedRole, "selected"},
    };
}

QVariant ServerListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case SectionRole: return row.section;
    case SubscriptionIdRole: return row.subscriptionId;
    case ServerIdRole: return row.serverId;
    case LastInSectionRole: return row.lastInSection;
    case FirstServerRole: return row.firstServer;
    case HeaderRole: return row.section ? QVariant::fromValue(row.header) : QVariant();
    case NameRole: return row.section ? QVariant() : textsOf(row).name;
    case DetailsRole: return row.section ? QVariant() : textsOf(row).details;
    case CountryRole: return row.section ? QVariant() : textsOf(row).country;
    case LatencyRole: return row.latency ? QVariant(*row.latency) : QVariant();
    case MeasuringRole: return row.measuring;
    case SelectedRole: return row.selected;
    default: return {};
    }
}

SectionHeader ServerListModel::headerOf(const Subscription &subscription, bool expanded, qint64 nowSeconds) const
{
    const AppController &controller = *m_controller;
    const UserInfo &info = subscription.userInfo;
    SectionHeader header;
    header.title = subscription.title;
    header.summary = serverlist::summaryLine(subscription, controller.settings().updateHours);
    header.manual = subscription.manual;
    header.expanded = expanded;
    header.hasRows = expanded && !subscription.servers.empty();
    header.traffic = serverlist::trafficText(info);
    header.usedFraction = info.total > 0 ? info.usedFraction() : 0.0;
    header.expiry = serverlist::expiryText(info);
    header.expired = info.expired(QDateTime::fromSecsSinceEpoch(nowSeconds));
    header.supportUrl = subscription.supportUrl.value_or(QString());
    header.announcement = serverlist::announcementOf(subscription);
    const bool premium = Providers::isPremium(subscription);
    const serverlist::ProviderBanner banner =
        premium ? serverlist::providerBanner(subscription, nowSeconds) : serverlist::ProviderBanner{};
    header.banner = premium && !banner.empty();
    header.bannerInfo = banner.info.value_or(QString());
    header.bannerHasInfo = bool(banner.info);
    header.bannerHasLink = bool(banner.link);
    header.bannerLink = banner.link.value_or(QString());
    header.bannerButton = banner.buttonText;
    header.bannerFrame = banner.frame ? banner.frame->name() : QString();
    header.bannerTappable = banner.tappable;
    header.premiumUrl = banner.premiumOpens ? *banner.premiumUrl : QString();
    return header;
}

const ServerListModel::Texts &ServerListModel::textsOf(const Row &row) const
{
    if (row.texts)
        return *row.texts;
    // The rows follow every change of the list, so the server is where the row says; should it
    // not be, the row shows nothing rather than another server's texts.
    const Server *server = nullptr;
    if (m_controller && row.subscriptionAt >= 0 && size_t(row.subscriptionAt) < m_controller->subscriptions().size()) {
        const std::vector<Server> &servers = m_controller->subscriptions()[size_t(row.subscriptionAt)].servers;
        if (row.serverAt >= 0 && size_t(row.serverAt) < servers.size() && servers[size_t(row.serverAt)].id() == row.serverId)
            server = &servers[size_t(row.serverAt)];
    }
    if (!server) {
        static const Texts none;
        return none;
    }
    row.texts = Texts{server->name(), server->details(), server->countryCode().value_or(QString())};
    return *row.texts;
}

std::vector<ServerListModel::Row> ServerListModel::build() const
{
    std::vector<Row> rows;
    if (!m_controller)
        return rows;
    const AppController &controller = *m_controller;
    const qint64 nowSeconds = clock().toSecsSinceEpoch();
    const QHash<QString, int> &pings = controller.pings();
    const QSet<QString> &measuring = controller.measuring();
    const QString selected = controller.selectedIdText();
    size_t total = 0;
    for (const Subscription &subscription : controller.subscriptions())
        total += 1 + subscription.servers.size();
    rows.reserve(total);

    for (size_t at = 0; at < controller.subscriptions().size(); ++at) {
        const Subscription &subscription = controller.subscriptions()[at];
        const bool expanded = !controller.collapsed().contains(subscription.id);
        Row section;
        section.section = true;
        section.subscriptionId = subscription.id;
        section.header = headerOf(subscription, expanded, nowSeconds);
        section.lastInSection = !expanded || subscription.servers.empty();
        rows.push_back(std::move(section));
        if (!expanded)
            continue;
        const auto order = serverlist::orderedIndexes(subscription.servers, pings, controller.settings().sortByPing);
        for (size_t position = 0; position < order.size(); ++position) {
            const Server &server = subscription.servers[size_t(order[position])];
            Row row;
            row.subscriptionId = subscription.id;
            row.serverId = server.id();
            row.subscriptionAt = int(at);
            row.serverAt = order[position];
            row.source = server.source;
            row.remark = server.remark;
            row.firstServer = position == 0;
            row.lastInSection = position + 1 == order.size();
            if (const auto found = pings.constFind(row.serverId); found != pings.cend())
                row.latency = *found;
            row.measuring = measuring.contains(row.serverId);
            row.selected = !selected.isEmpty() && row.serverId == selected;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

void ServerListModel::onLatency(const QString &serverId)
{
    if (!m_controller)
        return;
    // Sorted by latency, a new answer may move the row.
    if (m_controller->settings().sortByPing) {
        refresh();
        return;
    }
    const auto found = m_controller->pings().constFind(serverId);
    const std::optional<int> latency = found != m_controller->pings().cend() ? std::optional(*found) : std::nullopt;
    const bool measuring = m_controller->measuring().contains(serverId);
    if (!m_indexed)
        reindex();
    for (auto it = m_rowsOf.constFind(serverId); it != m_rowsOf.cend() && it.key() == serverId; ++it) {
        Row &row = m_rows[size_t(it.value())];
        if (row.latency == latency && row.measuring == measuring)
            continue;
        row.latency = latency;
        row.measuring = measuring;
        const QModelIndex changed = index(it.value());
        emit dataChanged(changed, changed, {LatencyRole, MeasuringRole});
    }
}

void ServerListModel::reindex()
{
    m_indexed = true;
    m_rowsOf.clear();
    m_rowsOf.reserve(qsizetype(m_rows.size()));
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].section)
            m_rowsOf.insert(m_rows[i].serverId, int(i));
    }
}

void ServerListModel::refresh()
{
    std::vector<Row> rows = build();
    const bool sameSlots = rows.size() == m_rows.size()
        && std::equal(rows.begin(), rows.end(), m_rows.begin(), [](const Row &a, const Row &b) { return a.sameSlot(b); });
    if (!sameSlots) {
        beginResetModel();
        m_rows = std::move(rows);
        // Made when the first latency arrives, not while the list is being shown.
        m_rowsOf.clear();
        m_indexed = false;
        endResetModel();
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i])
            continue;
        m_rows[i] = std::move(rows[i]);
        const QModelIndex changed = index(int(i));
        emit dataChanged(changed, changed);
    }
}

}  // namespace zevi
