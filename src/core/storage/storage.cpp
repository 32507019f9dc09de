#include "core/storage/storage.h"

#include "core/storage/server_cache.h"
#include "features/subscription/domain/sub_parser.h"

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/preference_store.h"

#include <QLoggingCategory>

namespace zevi {

namespace {

Q_LOGGING_CATEGORY(lcStorage, "zevi.storage")

const QString kSelectedKey = QStringLiteral("selected");
const QString kSettingsKey = QStringLiteral("settings");
const QString kDeviceHeadersKey = QStringLiteral("device_headers");

// Callers see one kind of failure, whichever file let them down.
template<typename Action>
void storing(Action &&action)
{
    try {
        action();
    } catch (const FileError &error) {
        throw StorageError(error.what());
    }
}

}  // namespace

QString Storage::file() const
{
    return applicationSupportDir() + QStringLiteral("/subscriptions.json");
}

QString Storage::cacheFile() const
{
    return cacheDir() + QStringLiteral("/servers.cache");
}

std::optional<QByteArray> Storage::read() const
{
    return readFile(file());
}

void Storage::write(const QByteArray &text) const
{
    storing([&] { writeFileAtomically(file(), text); });
}

std::optional<std::vector<Subscription>> Storage::parse(const QByteArray &text, const ServerCache &cache, int &parsedLinks)
{
    const auto rebuild = [&cache, &parsedLinks](const QString &source) {
        if (std::optional<Server> known = cache.find(source))
            return known;
        ++parsedLinks;
        return serverFromSource(source);
    };
    const auto document = parseJson(std::string_view(text.constData(), size_t(text.size())));
    if (!document || !document->is_array())
        return std::nullopt;
    std::vector<Subscription> list;
    list.reserve(document->size());
    for (const auto &element : *document) {
        if (!element.is_object())
            return std::nullopt;
        auto subscription = Subscription::fromJson(element, rebuild);
        if (!subscription)
            return std::nullopt;
        list.push_back(std::move(*subscription));
    }
    return list;
}

QCoro::Task<std::vector<Subscription>> Storage::loadSubscriptions() const
{
    std::optional<QByteArray> content;
    try {
        content = read();
    } catch (const FileError &error) {
        qCWarning(lcStorage) << "subscriptions file cannot be read, moving it aside:" << error.what();
        keepAside(file(), std::nullopt);
        co_return std::vector<Subscription>{};
    }
    if (!content)
        co_return std::vector<Subscription>{};

    std::optional<std::vector<Subscription>> list;
    int parsedLinks = 0;
    const ServerCache cache = ServerCache::read(cacheFile());
    try {
        list = parse(*content, cache, parsedLinks);
    } catch (const std::exception &) {
        list.reset();
    }
    if (!list) {
        if (keepAside(file(), content))
            qCWarning(lcStorage) << "subscriptions file is unreadable; its content is kept in"
                                 << keptAsidePath(file());
        else
            qCWarning(lcStorage) << "subscriptions file is unreadable and no copy could be kept";
        co_return std::vector<Subscription>{};
    }
    // The next start finds these links in the cache.
    if (parsedLinks > 0 && cache.missesAny(*list))
        ServerCache::write(cacheFile(), *list);
    co_return std::move(*list);
}

QCoro::Task<> Storage::saveSubscriptions(std::vector<Subscription> list) const
{
    Json document = Json::array();
    for (const Subscription &subscription : list)
        document.push_back(subscription.toJson());
    write(QByteArray::fromStdString(dumpJson(document)));
    ServerCache::write(cacheFile(), list);
    co_return;
}

QCoro::Task<std::optional<QString>> Storage::loadSelected() const
{
    co_return PreferenceStore().text(kSelectedKey);
}

QCoro::Task<> Storage::saveSelected(std::optional<QString> id) const
{
    storing([&] {
        PreferenceStore store;
        if (id)
            store.setText(kSelectedKey, *id);
        else
            store.remove(kSelectedKey);
    });
    co_return;
}

QCoro::Task<AppSettings> Storage::loadSettings() const
{
    if (const auto stored = PreferenceStore().text(kSettingsKey)) {
        const auto object = parseJson(*stored);
        std::optional<AppSettings> settings;
        try {
            if (object && object->is_object())
                settings = AppSettings::fromJson(*object);
        } catch (const std::exception &) {
            settings.reset();
        }
        if (settings)
            co_return std::move(*settings);
    }
    AppSettings defaults;
    defaults.proxyMode = ProxyMode::proxyOnly;
    co_return defaults;
}

QCoro::Task<> Storage::saveSettings(AppSettings settings) const
{
    const QString text = fromStd(dumpJson(settings.toJson()));
    storing([&] { PreferenceStore().setText(kSettingsKey, text); });
    co_return;
}

QCoro::Task<> Storage::saveDeviceHeaders(Json headers) const
{
    const QString text = fromStd(dumpJson(headers));
    storing([&] { PreferenceStore().setText(kDeviceHeadersKey, text); });
    co_return;
}

QCoro::Task<std::optional<Json>> Storage::loadDeviceHeaders() const
{
    const std::optional<QString> text = PreferenceStore().text(kDeviceHeadersKey);
    co_return text ? parseJson(*text) : std::nullopt;
}

}  // namespace zevi
