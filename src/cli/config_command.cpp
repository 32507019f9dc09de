// zevi-cli config: the core configuration zevi would write for one stored server source.

#include "cli/commands.h"
#include "core/common/json.h"
#include "core/common/text.h"
#include "features/settings/app_settings.h"
#include "features/subscription/domain/provider_params.h"
#include "features/subscription/domain/sub_parser.h"
#include "features/vpn/config_builder.h"

namespace zevi::cli {

namespace {

// The usage line that usageError prints for any bad argument.
const QString kUsage = QStringLiteral("zevi-cli config [--settings FILE] [--routing TEXT] [--params FILE] [--ping] [FILE]");

// Each optional stays empty when its option is absent. An empty sourcePath later means standard
// input.
struct ConfigArguments {
    std::optional<QString> settingsPath;
    std::optional<QString> routing;
    std::optional<QString> paramsPath;
    bool ping = false;
    std::optional<QString> sourcePath;
};

// Options may come in any order and each at most once. A repeated option, a value option with no
// value, an unknown dash argument or a second positional argument all give nothing. For example,
// "--ping --ping" fails at the second flag, and "--settings" as the last argument fails for want
// of a value.
std::optional<ConfigArguments> parseArguments(const QStringList &args)
{
    ConfigArguments parsed;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        std::optional<QString> *valueSlot = nullptr;
        if (arg == QLatin1String("--settings"))
            valueSlot = &parsed.settingsPath;
        else if (arg == QLatin1String("--routing"))
            valueSlot = &parsed.routing;
        else if (arg == QLatin1String("--params"))
            valueSlot = &parsed.paramsPath;

        if (valueSlot) {
            // A value option is refused when it was already given or when no argument follows it.
            if (*valueSlot || i + 1 >= args.size())
                return std::nullopt;
            *valueSlot = args[++i];
        } else if (arg == QLatin1String("--ping")) {
            if (parsed.ping)
                return std::nullopt;
            parsed.ping = true;
        } else if ((arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-")) || parsed.sourcePath) {
            return std::nullopt;
        } else {
            parsed.sourcePath = arg;
        }
    }
    return parsed;
}

// The file's JSON object; nothing (with a message printed) when unreadable or not an object.
std::optional<Json> readJsonObject(const QString &path, const QString &what)
{
    const auto bytes = readInput(path);
    if (!bytes)
        return std::nullopt;
    // A parse failure and valid JSON that is not an object both get the same message.
    auto json = parseJson(std::string_view(bytes->constData(), size_t(bytes->size())));
    if (!json || !json->is_object()) {
        printError(QStringLiteral("zevi-cli: %1 in %2 is not a JSON object").arg(what, path));
        return std::nullopt;
    }
    return json;
}

}  // namespace

int configCommand(const QStringList &args)
{
    const auto parsed = parseArguments(args);
    if (!parsed)
        return usageError(kUsage);

    // Without --settings, the configuration is built from default-constructed settings.
    AppSettings settings;
    if (parsed->settingsPath) {
        const auto object = readJsonObject(*parsed->settingsPath, QStringLiteral("the settings"));
        if (!object)
            return kExitFailure;
        const auto read = AppSettings::fromJson(*object);
        if (!read) {
            printError(QStringLiteral("zevi-cli: the settings in %1 have a value of the wrong type").arg(*parsed->settingsPath));
            return kExitFailure;
        }
        settings = *read;
    }

    std::optional<ProviderParams> params;
    if (parsed->paramsPath) {
        const auto object = readJsonObject(*parsed->paramsPath, QStringLiteral("the provider parameters"));
        if (!object)
            return kExitFailure;
        // Every parameter value must be a text. The first key that is not stops the command and is
        // named in the message.
        for (const auto &item : object->items()) {
            if (!item.value().is_string()) {
                printError(QStringLiteral("zevi-cli: provider parameter \"%1\" is not a text").arg(fromStd(item.key())));
                return kExitFailure;
            }
        }
        params = ProviderParams::fromJson(*object);
    }

    // The routing text goes through the subscription header parser, and only when --routing was
    // given.
    const std::optional<SubRouting> routing = parsed->routing ? SubRouting::parseHeader(*parsed->routing) : std::nullopt;

    // No source path gives an empty path, so readInput reads standard input.
    const auto bytes = readInput(parsed->sourcePath.value_or(QString()));
    if (!bytes)
        return kExitFailure;
    // The text is trimmed before it is recognized, so a trailing newline from a file or pipe is
    // harmless.
    const auto server = serverFromSource(trimText(QString::fromUtf8(*bytes)));
    if (!server) {
        // The source holds credentials: it is not echoed.
        printError(QStringLiteral("zevi-cli: the input is not a share link or a core configuration"));
        return kExitFailure;
    }

    try {
        // The configuration is always built for the Linux TUN target.
        const ConfigBuilder builder(settings, TunTarget::linux, params);
        // --ping selects buildForPing, which takes no routing. Otherwise the parsed routing,
        // possibly none, is passed to build.
        const QString config = parsed->ping ? builder.buildForPing(*server) : builder.build(*server, routing);
        printLine(config.toUtf8());
        return kExitOk;
    } catch (const ConfigBuildError &error) {
        printError(QStringLiteral("zevi-cli: cannot build a configuration: ") + QString::fromUtf8(error.what()));
        return kExitFailure;
    }
}

}  // namespace zevi::cli
