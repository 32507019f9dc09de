/*
 * Keeps the last valid remote configuration text under cacheKey and fetches fresh text, trying the
 * primary address first and the secondary as the fallback. save parses before it writes, so only
 * valid text is ever stored, and then republishes the providers. cached parses the stored text
 * again on each call and republishes the providers too. fetchRemoteConfig ends in save.
 */
#include "features/remote/remote_config_store.h"

#if !defined(ZEVI_REMOTE_PRIMARY_HOST) || !defined(ZEVI_REMOTE_SECONDARY_HOST)
#error "the build defines the hosts of the remote configuration"
#endif

namespace zevi {

InvalidRemoteConfigError::InvalidRemoteConfigError()
    : std::runtime_error("the remote configuration is not a valid document")
{
}

RemoteConfigStore::RemoteConfigStore(PreferenceStore preferences)
    : m_preferences(std::move(preferences))
{
}

// A text that does not parse throws before anything is written.
RemoteConfig RemoteConfigStore::save(const QString &text)
{
    auto config = RemoteConfig::parse(text);
    if (!config)
        throw InvalidRemoteConfigError();
    // Stored before the providers change, so a failed write leaves everything as it was.
    m_preferences.setText(cacheKey, text);
    Providers::setList(config->providers);
    return std::move(*config);
}

// When nothing is stored, or the stored text no longer parses, the current provider list stays
// untouched.
std::optional<RemoteConfig> RemoteConfigStore::cached() const
{
    const auto text = m_preferences.text(cacheKey);
    if (!text)
        return std::nullopt;
    auto config = RemoteConfig::parse(*text);
    if (config)
        Providers::setList(config->providers);
    return config;
}

RemoteConfigAddresses RemoteConfigAddresses::standard()
{
    return {QUrl(QStringLiteral("https://" ZEVI_REMOTE_PRIMARY_HOST "/config.json")),
            QUrl(QStringLiteral("https://" ZEVI_REMOTE_SECONDARY_HOST "/__korrin/zevi-config.json"))};
}

// Any exception from the primary download switches to the secondary. A failure of the secondary
// propagates to the caller.
QCoro::Task<RemoteConfig> fetchRemoteConfig(TextGetter getText, RemoteConfigStore store,
                                            RemoteConfigAddresses addresses)
{
    QString text;
    bool primaryFailed = false;
    try {
        QCoro::Task<QString> download = getText(addresses.primary);
        text = co_await std::move(download);
    } catch (...) {
        primaryFailed = true;  // awaiting is not allowed inside a handler
    }
    if (primaryFailed) {
        QCoro::Task<QString> download = getText(addresses.secondary);
        text = co_await std::move(download);
    }
    co_return store.save(text);
}

}  // namespace zevi
