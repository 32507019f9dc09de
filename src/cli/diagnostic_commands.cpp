// Pure diagnostics: what zevi makes of a link, a body, a parameter block or a routing header.
// Their output is a contract for support and scripts; keep it stable.

#include "cli/commands.h"
#include "core/common/json.h"
#include "features/subscription/domain/deep_link.h"
#include "features/subscription/domain/provider_params.h"
#include "features/subscription/domain/server.h"
#include "features/subscription/domain/sub_parser.h"

namespace zevi::cli {

namespace {

QByteArray jsonLine(const Json &value)
{
    return QByteArray::fromStdString(dumpJson(value));
}

Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(toStd(*text)) : Json(nullptr);
}

Json serverJson(const Server &server)
{
    Json object = Json::object();
    object["id"] = toStd(server.id());
    object["name"] = toStd(server.name());
    object["description"] = toStd(server.description());
    object["protocol"] = toStd(server.protocol);
    object["address"] = toStd(server.address);
    object["port"] = server.port;
    object["network"] = toStd(server.network);
    object["security"] = toStd(server.security);
    object["country"] = optionalText(server.countryCode());
    object["details"] = toStd(server.details());
    object["source"] = toStd(server.source);
    object["outbound"] = server.outbound();
    object["fullConfig"] = server.fullConfig ? *server.fullConfig : Json(nullptr);
    return object;
}

Json textList(const QStringList &items)
{
    Json list = Json::array();
    for (const QString &item : items)
        list.push_back(toStd(item));
    return list;
}

// FILE or standard input, as text.
std::optional<QString> readTextArgument(const QStringList &args, const QString &usage, int *exitCode)
{
    if (args.size() > 1) {
        *exitCode = usageError(usage);
        return std::nullopt;
    }
    const auto bytes = readInput(args.value(0));
    if (!bytes) {
        *exitCode = kExitFailure;
        return std::nullopt;
    }
    return QString::fromUtf8(*bytes);
}

}  // namespace

int parseCommand(const QStringList &args)
{
    int exitCode = kExitOk;
    const auto text = readTextArgument(args, QStringLiteral("zevi-cli parse [FILE]"), &exitCode);
    if (!text)
        return exitCode;
    try {
        Json servers = Json::array();
        for (const Server &server : parseSubscriptionBody(*text))
            servers.push_back(serverJson(server));
        printLine(jsonLine(servers));
        return kExitOk;
    } catch (const MalformedDocumentError &error) {
        printError(QStringLiteral("zevi-cli: malformed subscription: ") + QString::fromUtf8(error.what()));
        return kExitFailure;
    }
}

int deeplinkCommand(const QStringList &args)
{
    if (args.size() != 1)
        return usageError(QStringLiteral("zevi-cli deeplink TEXT"));
    try {
        printLine(parseDeepLink(args.first()).toUtf8());
        return kExitOk;
    } catch (const DeepLinkException &error) {
        printError(error.message());
        return kExitFailure;
    }
}

int paramsCommand(const QStringList &args)
{
    int exitCode = kExitOk;
    const auto text = readTextArgument(args, QStringLiteral("zevi-cli params [FILE]"), &exitCode);
    if (!text)
        return exitCode;
    printLine(jsonLine(ProviderParams::fromBody(*text).toJson()));
    return kExitOk;
}

int routingCommand(const QStringList &args)
{
    if (args.size() != 1)
        return usageError(QStringLiteral("zevi-cli routing TEXT"));
    const auto routing = SubRouting::parseHeader(args.first());
    if (!routing) {
        printLine("null");
        return kExitOk;
    }
    Json object = Json::object();
    object["directSites"] = textList(routing->directSites);
    object["directIp"] = textList(routing->directIp);
    object["proxySites"] = textList(routing->proxySites);
    object["proxyIp"] = textList(routing->proxyIp);
    object["blockSites"] = textList(routing->blockSites);
    object["blockIp"] = textList(routing->blockIp);
    object["domainStrategy"] = optionalText(routing->domainStrategy);
    object["domesticDnsIp"] = optionalText(routing->domesticDnsIp);
    printLine(jsonLine(object));
    return kExitOk;
}

}  // namespace zevi::cli
