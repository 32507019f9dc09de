#pragma once
// What survives a restart: the subscriptions file, the selected server, the settings and the
// request headers the background task needs. Stateless: every operation finds its file or
// preference anew, so the window and the background task can each hold their own instance.

#include "core/common/json.h"
#include "features/settings/app_settings.h"
#include "features/subscription/domain/server.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace zevi {

// A subscription list or a preference that could not be stored; the stored data is unchanged.
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Storage {
public:
    // Never fails: a missing or unreadable file gives an empty list. Unreadable content is kept
    // aside first (see keptAsidePath), so the next save cannot destroy the user's only copy.
    QCoro::Task<std::vector<Subscription>> loadSubscriptions() const;
    // Throws StorageError.
    QCoro::Task<> saveSubscriptions(std::vector<Subscription> list) const;

    QCoro::Task<std::optional<QString>> loadSelected() const;
    // Nothing removes the selection. Throws StorageError.
    QCoro::Task<> saveSelected(std::optional<QString> id) const;

    // Missing or broken settings give the defaults in proxy-only mode: a program that never
    // stored its settings does not start by asking for administrator rights.
    QCoro::Task<AppSettings> loadSettings() const;
    // Throws StorageError.
    QCoro::Task<> saveSettings(AppSettings settings) const;

    // An object with "ua", "hwid", "os", "ver", "model" in this order; "ua" a text, the others
    // texts or null. Stored as given. Throws StorageError.
    QCoro::Task<> saveDeviceHeaders(Json headers) const;
    // What saveDeviceHeaders stored; nothing when none was or it no longer parses.
    QCoro::Task<std::optional<Json>> loadDeviceHeaders() const;

private:
    // The subscriptions file in the application-support directory, found anew on every call.
    QString file() const;
    // What parsing its links derived (see ServerCache); only ever a shortcut.
    QString cacheFile() const;
    std::optional<QByteArray> read() const;
    void write(const QByteArray &text) const;
    // Nothing when the text is not an array of readable subscription objects.
    // `parsedLinks` counts the servers the cache did not know.
    static std::optional<std::vector<Subscription>> parse(const QByteArray &text, const class ServerCache &cache,
                                                          int &parsedLinks);
};

}  // namespace zevi
