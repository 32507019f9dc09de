#pragma once
// The last remote configuration that parsed, kept in the preference store, and the download of a
// fresh one from the maker's two addresses.

#include "features/remote/domain/remote_config.h"
#include "platform/preference_store.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace zevi {

// Downloads an address as text; throws when the download fails.
using TextGetter = std::function<QCoro::Task<QString>(const QUrl &)>;

class InvalidRemoteConfigError : public std::runtime_error {
public:
    InvalidRemoteConfigError();
};

class RemoteConfigStore {
public:
    static inline const QString cacheKey = QStringLiteral("remote_config_cache");

    // The store is copied: it only names a file.
    explicit RemoteConfigStore(PreferenceStore preferences = PreferenceStore());

    // Parses the text, keeps it exactly as given and makes its providers the current list.
    // Throws InvalidRemoteConfigError (nothing changes) or FileError (nothing changes).
    RemoteConfig save(const QString &text);
    // The kept configuration, its providers made current; nothing when none is kept or it no
    // longer parses.
    std::optional<RemoteConfig> cached() const;

private:
    PreferenceStore m_preferences;
};

struct RemoteConfigAddresses {
    QUrl primary;
    QUrl secondary;

    // The maker's addresses; their hosts are chosen when the program is built.
    static RemoteConfigAddresses standard();
};

// Downloads the primary address, the secondary only when that download fails, and saves the
// text. Throws when both downloads fail or the text does not parse; the kept configuration then
// stays. Everything it needs is taken by value, so the caller may go away while it runs.
QCoro::Task<RemoteConfig> fetchRemoteConfig(TextGetter getText, RemoteConfigStore store,
                                            RemoteConfigAddresses addresses = RemoteConfigAddresses::standard());

}  // namespace zevi
