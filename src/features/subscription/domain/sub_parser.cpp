#include "features/subscription/domain/sub_parser.h"

#include "core/common/json.h"
#include "core/common/text.h"
#include "features/subscription/domain/clash_parser.h"
#include "features/subscription/domain/json_members.h"
#include "features/subscription/domain/link_parser.h"
#include "features/subscription/domain/relaxed_json.h"
#include "features/subscription/domain/sing_box_parser.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace zevi {

using namespace json_members_detail;

namespace {

// Core configurations.

bool isServiceProtocol(const QString &protocol)
{
    return protocol == QLatin1String("freedom") || protocol == QLatin1String("blackhole")
        || protocol == QLatin1String("dns") || protocol == QLatin1String("loopback");
}

// Like the link parser, no range test; a value that does not fit an int counts as unreadable.
int portOf(const Json &value)
{
    constexpr qint64 lowest = std::numeric_limits<int>::min();
    constexpr qint64 highest = std::numeric_limits<int>::max();
    if (value.is_number_unsigned()) {
        const auto port = value.get<std::uint64_t>();
        return port <= std::uint64_t(highest) ? int(port) : 0;
    }
    if (value.is_number_integer()) {
        const auto port = value.get<std::int64_t>();
        return port >= lowest && port <= highest ? int(port) : 0;
    }
    bool ok = false;
    const int port = jsonText(value).toInt(&ok);
    return ok ? port : 0;
}

// The first element of a list member, or nothing when the list is absent or empty.
const Json *firstOfList(const Json &object, const char *key)
{
    const Json *list = member(object, key);
    if (!list)
        return nullptr;
    if (!list->is_array())
        throw MalformedDocumentError(std::string("\"") + key + "\" is not a list");
    if (list->empty())
        return nullptr;
    if (!list->front().is_object())
        throw MalformedDocumentError(std::string("\"") + key + "\" does not hold objects");
    return &list->front();
}

std::optional<Server> fromXrayConfig(const Json &config, const QString &source)
{
    const Json *outbounds = member(config, "outbounds");
    if (!outbounds)
        return std::nullopt;
    if (!outbounds->is_array())
        throw MalformedDocumentError("\"outbounds\" is not a list");

    const Json *chosen = nullptr;
    const Json *firstProxy = nullptr;
    for (const Json &outbound : *outbounds) {
        if (!outbound.is_object() || isServiceProtocol(jsonTextAt(outbound, "protocol")))
            continue;
        if (!firstProxy)
            firstProxy = &outbound;
        if (jsonTextAt(outbound, "tag") == QLatin1String("proxy")) {
            chosen = &outbound;
            break;
        }
    }
    if (!chosen)
        chosen = firstProxy;
    if (!chosen)
        return std::nullopt;

    const Json &settings = objectMember(*chosen, "settings");
    const Json *entry = firstOfList(settings, "vnext");
    if (!entry)
        entry = firstOfList(settings, "servers");
    if (!entry)
        entry = &settings;
    const Json &stream = objectMember(*chosen, "streamSettings");

    Server server;
    server.source = source;
    if (const Json *remarks = member(config, "remarks"))
        server.remark = jsonText(*remarks);
    else if (const Json *tag = member(*chosen, "tag"))
        server.remark = jsonText(*tag);
    else if (const Json *address = member(*entry, "address"))
        server.remark = jsonText(*address);
    else
        server.remark = QStringLiteral("Сервер");
    server.protocol = jsonTextAt(*chosen, "protocol");
    server.address = jsonTextAt(*entry, "address");
    const Json *port = member(*entry, "port");
    server.port = port ? portOf(*port) : 0;
    const Json *network = member(stream, "network");
    server.network = network ? jsonText(*network) : QStringLiteral("tcp");
    const Json *security = member(stream, "security");
    server.security = security ? jsonText(*security) : QStringLiteral("none");
    Json outbound = *chosen;
    outbound.erase("tag");
    server.setOutbound(std::move(outbound));
    server.fullConfig = config;
    return server;
}

// A JSON document: nothing when it is JSON of another kind. A single core configuration keeps
// `text` as its source.
std::optional<std::vector<Server>> fromJsonDocument(const std::optional<Json> &document, const QString &text)
{
    if (!document)
        return std::nullopt;
    std::vector<Server> servers;
    if (document->is_array()) {
        for (const Json &element : *document) {
            if (!element.is_object())
                continue;
            if (auto server = fromXrayConfig(element, fromStd(dumpJson(element))))
                servers.push_back(std::move(*server));
        }
        return servers;
    }
    if (!document->is_object())
        return std::nullopt;

    const Json *outbounds = member(*document, "outbounds");
    const bool singBox = outbounds && outbounds->is_array() && !outbounds->empty()
        && outbounds->front().is_object() && outbounds->front().contains("type");
    if (singBox) {
        for (const Json &outbound : *outbounds) {
            if (!outbound.is_object())
                continue;
            if (auto server = fromSingBox(outbound))
                servers.push_back(std::move(*server));
        }
        return servers;
    }
    if (auto server = fromXrayConfig(*document, text))
        servers.push_back(std::move(*server));
    return servers;
}

// JSON bodies: nothing when the text is not JSON of a kind we read.
std::optional<std::vector<Server>> fromJson(const QString &text)
{
    return fromJsonDocument(parseJson(text), text);
}

// JSON as peers accept it beyond the strict form: with comments and trailing commas, or a Clash
// document written as JSON. A stored source must read back strictly, so it is the clean document.
std::vector<Server> fromRelaxedJson(const QString &text)
{
    const QString stripped = trimText(stripJsonComments(text));
    if (!stripped.startsWith(QLatin1Char('[')) && !stripped.startsWith(QLatin1Char('{')))
        return {};
    const std::optional<Json> document = parseJson(stripped);
    if (!document)
        return {};
    if (isClashJson(*document))
        return fromClashJson(*document);
    return fromJsonDocument(document, fromStd(dumpJson(*document))).value_or(std::vector<Server>());
}

// Link lists: one link per line, any run of line breaks separates.
std::vector<Server> fromLines(const QString &text)
{
    std::vector<Server> servers;
    // Room for a server a line: growing would move every server already read.
    servers.reserve(size_t(std::count(text.cbegin(), text.cend(), QLatin1Char('\n'))) + 1);
    const QStringView view(text);
    qsizetype start = 0;
    while (start < view.size()) {
        qsizetype end = view.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = view.size();
        // A "\r" ends a line as well; searching for both at once would be a slower scan.
        for (const QStringView line : view.mid(start, end - start).tokenize(QLatin1Char('\r'), Qt::SkipEmptyParts)) {
            if (auto server = parseLink(line.toString()))
                servers.push_back(std::move(*server));
        }
        start = end + 1;
    }
    return servers;
}

// The formats as first defined, each tried in turn.
std::vector<Server> parseStrictBody(QString body)
{
    static const QRegularExpression clashMarker(QStringLiteral("^proxies\\s*:"),
                                                QRegularExpression::MultilineOption);

    if (body.startsWith(QLatin1Char('[')) || body.startsWith(QLatin1Char('{'))) {
        if (auto servers = fromJson(body))
            return std::move(*servers);
    }
    // The plain search first: the expression scans a megabyte link list far more slowly.
    if (body.contains(QLatin1String("proxies")) && clashMarker.match(body).hasMatch()) {
        std::vector<Server> servers = fromClash(body);
        if (!servers.empty())
            return servers;
    }
    if (!body.contains(QLatin1String("://"))) {
        QString decoded;
        try {
            decoded = decodeBase64Loose(body);
        } catch (const std::exception &) {
            return {};
        }
        const QString trimmed = trimText(decoded);
        if (trimmed.startsWith(QLatin1Char('[')) || trimmed.startsWith(QLatin1Char('{')))
            return fromJson(trimmed).value_or(std::vector<Server>());
        body = decoded;
    }
    return fromLines(body);
}

}  // namespace

std::vector<Server> parseSubscriptionBody(const QString &text)
{
    QString body = text;
    const qsizetype bom = body.indexOf(QChar(0xFEFF));
    if (bom >= 0)
        body.remove(bom, 1);
    body = trimText(body);
    if (body.isEmpty())
        return {};

    // The relaxed readings only get what the strict ones found nothing in, so every body that
    // gave servers before gives the same ones.
    std::vector<Server> servers = parseStrictBody(body);
    if (servers.empty())
        servers = fromRelaxedJson(body);
    return servers;
}

std::optional<Server> serverFromSource(const QString &text)
{
    if (!text.startsWith(QLatin1Char('{')))
        return parseLink(text);
    try {
        const std::optional<Json> config = parseJson(text);
        if (!config || !config->is_object())
            return std::nullopt;
        return fromXrayConfig(*config, text);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

}  // namespace zevi
