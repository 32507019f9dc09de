#pragma once
// The maker's remote configuration: announcement, releases per platform, push messages and the
// recognised providers, with the targeting rules that decide who sees what.

#include "features/subscription/domain/provider_params.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace zevi {

// Times are seconds since the epoch. A JSON null reads as an absent key throughout.
struct RemoteAnnouncement {
    QString id;
    QString text;
    bool warning = false;
    std::optional<qint64> until;  // exclusive
    std::optional<qint64> from;
    QStringList platforms;        // empty: every platform
    QString maxVersion;           // empty: every version

    bool matches(const QString &platform, const QString &version) const;
    bool active(qint64 nowSeconds) const;

    bool operator==(const RemoteAnnouncement &) const = default;
};

struct RemoteRelease {
    QString version;
    QString minVersion;
    QString url;
    QString notes;
    QString sha256;
    int rollout = 100;  // percentage of devices offered the release

    bool operator==(const RemoteRelease &) const = default;
};

struct RemotePush {
    QString id;
    QString title = QStringLiteral("zevi");
    QString text;
    QString url;
    qint64 at = 0;
    std::optional<qint64> until;  // exclusive
    QStringList platforms;
    QString maxVersion;
    QString provider;             // empty: everybody

    bool matches(const QString &platform, const QString &version, const QStringList &providerIds,
                 qint64 nowSeconds) const;

    bool operator==(const RemotePush &) const = default;
};

struct RemoteConfig {
    std::map<QString, RemoteRelease> platforms;
    std::optional<RemoteAnnouncement> announcement;
    QList<RemotePush> pushes;
    QList<RemoteProvider> providers;

    // Nothing when the text is not a well-typed document (see the rules in the source).
    static std::optional<RemoteConfig> parse(const QString &text);
};

// Negative when a is older than b, 0 when equal, positive when newer. Only the first three
// dot-separated pieces count; a piece that is not a plain decimal number counts 0.
int compareVersions(const QString &a, const QString &b);

}  // namespace zevi
