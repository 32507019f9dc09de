#include "features/subscription/domain/provider_params.h"

#include "core/common/text.h"
#include "features/subscription/domain/server.h"

#include <QUrl>

namespace zevi {

namespace {

bool isNameChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '-';
}

// One "#name: value" line; nothing when the line is not a parameter comment.
std::optional<ProviderParams::Entry> commentEntry(QStringView line)
{
    if (line.isEmpty() || line.front() != QLatin1Char('#'))
        return std::nullopt;
    qsizetype i = 1;
    const qsizetype size = line.size();
    while (i < size && line[i].isSpace())
        ++i;
    const qsizetype nameStart = i;
    while (i < size && isNameChar(line[i]))
        ++i;
    if (i == nameStart)
        return std::nullopt;
    const QStringView name = line.mid(nameStart, i - nameStart);
    while (i < size && line[i].isSpace())
        ++i;
    if (i >= size || (line[i] != QLatin1Char(':') && line[i] != QLatin1Char('=')))
        return std::nullopt;
    ++i;
    if (i >= size)
        return std::nullopt;
    return ProviderParams::Entry{name.toString().toLower(), trimText(line.mid(i).toString())};
}

std::optional<SubRouting> routingFrom(const Json &object)
{
    if (!object.is_object())
        return std::nullopt;

    SubRouting routing;
    const auto readList = [&object](const char *key, QStringList &into) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return true;
        if (!it->is_array())
            return false;
        into.reserve(qsizetype(it->size()));
        for (const Json &element : *it)
            into.append(jsonText(element));
        return true;
    };
    const auto readText = [&object](const char *key, std::optional<QString> &into) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return true;
        if (!it->is_string())
            return false;
        into = jsonText(*it);
        return true;
    };

    const bool ok = readList("DirectSites", routing.directSites) && readList("DirectIp", routing.directIp)
        && readList("ProxySites", routing.proxySites) && readList("ProxyIp", routing.proxyIp)
        && readList("BlockSites", routing.blockSites) && readList("BlockIp", routing.blockIp)
        && readText("DomainStrategy", routing.domainStrategy)
        && readText("DomesticDNSIP", routing.domesticDnsIp);
    if (!ok)
        return std::nullopt;
    return routing;
}

QList<RemoteProvider> &providerList()
{
    static QList<RemoteProvider> list;
    return list;
}

}  // namespace

const QStringList &ProviderParams::recognisedNames()
{
    static const QStringList names = {
        QStringLiteral("providerid"),
        QStringLiteral("premium-url"),
        QStringLiteral("new-url"),
        QStringLiteral("new-domain"),
        QStringLiteral("fallback-url"),
        QStringLiteral("sub-info-text"),
        QStringLiteral("sub-info-color"),
        QStringLiteral("sub-info-button-text"),
        QStringLiteral("sub-info-button-link"),
        QStringLiteral("sub-expire"),
        QStringLiteral("sub-expire-button-link"),
        QStringLiteral("notification-subs-expire"),
        QStringLiteral("hide-settings"),
        QStringLiteral("subscription-always-hwid-enable"),
        QStringLiteral("subscription-autoconnect"),
        QStringLiteral("subscription-autoconnect-type"),
        QStringLiteral("subscription-ping-onopen-enabled"),
        QStringLiteral("subscription-auto-update-enable"),
        QStringLiteral("subscription-pin"),
        QStringLiteral("fragmentation-enable"),
        QStringLiteral("fragmentation-packets"),
        QStringLiteral("fragmentation-length"),
        QStringLiteral("fragmentation-interval"),
        QStringLiteral("mux-enable"),
        QStringLiteral("mux-tcp-connections"),
        QStringLiteral("sniffing-enable"),
        QStringLiteral("profile-title"),
        QStringLiteral("profile-update-interval"),
        QStringLiteral("support-url"),
        QStringLiteral("profile-web-page-url"),
        QStringLiteral("announce"),
        QStringLiteral("announce-url"),
    };
    return names;
}

ProviderParams ProviderParams::fromBody(const QString &body)
{
    ProviderParams params;
    QString text = trimText(body);
    if (text.startsWith(QLatin1Char('[')) || text.startsWith(QLatin1Char('{')))
        return params;

    const bool looksPlain = text.contains(QLatin1String("://")) || text.contains(QLatin1String("\n#"))
        || text.startsWith(QLatin1Char('#'));
    if (!looksPlain) {
        auto decoded = decodeBase64Strict(text);
        if (!decoded)
            return params;
        text = std::move(*decoded);
    }

    // Line by line, so that a comment without a value never swallows the next line.
    const QStringView view(text);
    qsizetype start = 0;
    while (start <= view.size()) {
        qsizetype end = view.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = view.size();
        QStringView line = view.mid(start, end - start);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (auto entry = commentEntry(line); entry && recognisedNames().contains(entry->first))
            params.set(entry->first, entry->second);
        start = end + 1;
    }
    return params;
}

ProviderParams ProviderParams::fromJson(const Json &object)
{
    ProviderParams params;
    if (!object.is_object())
        return params;
    // Keys of an object are distinct already: no need to look each one up.
    params.m_entries.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it)
        params.m_entries.emplace_back(fromStd(it.key()), jsonText(*it));
    return params;
}

Json ProviderParams::toJson() const
{
    Json object = Json::object();
    for (const auto &[name, value] : m_entries)
        object[toStd(name)] = toStd(value);
    return object;
}

std::optional<QString> ProviderParams::raw(const QString &name) const
{
    for (const auto &[key, value] : m_entries) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

void ProviderParams::set(const QString &name, const QString &value)
{
    for (auto &entry : m_entries) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    m_entries.emplace_back(name, value);
}

std::optional<QString> ProviderParams::text(const QString &name) const
{
    const auto value = raw(name);
    if (!value || value->isEmpty())
        return std::nullopt;
    static const QString prefix = QStringLiteral("base64:");
    if (value->startsWith(prefix))
        return decodeBase64Strict(value->mid(prefix.size()));
    return value;
}

std::optional<bool> ProviderParams::flag(const QString &name) const
{
    const auto value = raw(name);
    if (!value || value->isEmpty())
        return std::nullopt;
    const QString lowered = value->toLower();
    return lowered == QLatin1String("1") || lowered == QLatin1String("true");
}

const QList<RemoteProvider> &Providers::list()
{
    return providerList();
}

void Providers::setList(QList<RemoteProvider> providers)
{
    providerList() = std::move(providers);
}

bool Providers::isPremium(const Subscription &subscription)
{
    const auto &providers = providerList();
    if (providers.isEmpty())
        return false;
    const auto id = subscription.params.text(QStringLiteral("providerid"));
    if (!id)
        return false;
    const QUrl url(subscription.url);
    if (!url.isValid())
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    const QString digest = sha256Hex(host.toUtf8());
    for (const RemoteProvider &provider : providers) {
        if (provider.id == *id && provider.domains.contains(digest))
            return true;
    }
    return false;
}

QStringList Providers::idsOf(const std::vector<Subscription> &subscriptions)
{
    QStringList ids;
    for (const Subscription &subscription : subscriptions) {
        if (!isPremium(subscription))
            continue;
        // isPremium has already established that the id reads as text.
        const QString id = *subscription.params.text(QStringLiteral("providerid"));
        if (!ids.contains(id))
            ids.append(id);
    }
    return ids;
}

std::optional<SubRouting> SubRouting::parseHeader(const QString &header)
{
    const qsizetype slash = header.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    const auto decoded = decodeBase64Strict(header.mid(slash + 1));
    if (!decoded)
        return std::nullopt;
    const auto json = parseJson(*decoded);
    if (!json)
        return std::nullopt;
    return routingFrom(*json);
}

}  // namespace zevi
