#pragma once
// What a provider sends along with a subscription: named parameters and routing rules.

#include "core/common/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace zevi {

struct Subscription;

// Lower-case parameter name -> value as received; decoded only when read.
class ProviderParams {
public:
    using Entry = std::pair<QString, QString>;

    // The names a body comment or a response header may set, in their canonical order.
    static const QStringList &recognisedNames();

    // Parameters from "#name: value" comment lines at the top of a body (plain or base64).
    static ProviderParams fromBody(const QString &body);
    static ProviderParams fromJson(const Json &object);
    Json toJson() const;

    // A value with a "base64:" prefix is decoded; empty or undecodable reads as not set.
    std::optional<QString> text(const QString &name) const;
    // "1" and "true" (any case) are true, anything else false; empty reads as not set.
    std::optional<bool> flag(const QString &name) const;

    // The raw value, or nothing when absent.
    std::optional<QString> raw(const QString &name) const;
    // Replaces an existing value in place, or appends a new name.
    void set(const QString &name, const QString &value);
    const std::vector<Entry> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.empty(); }

    bool operator==(const ProviderParams &) const = default;

private:
    std::vector<Entry> m_entries;
};

// A recognised provider from the remote configuration. Domains are SHA-256 digests of host names.
struct RemoteProvider {
    QString id;
    QStringList domains;
};

// The process-wide list of recognised providers; provider parameters take effect only for them.
class Providers {
public:
    static const QList<RemoteProvider> &list();
    static void setList(QList<RemoteProvider> providers);

    static bool isPremium(const Subscription &subscription);
    // Distinct provider ids of the recognised subscriptions, in first-seen order.
    static QStringList idsOf(const std::vector<Subscription> &subscriptions);
};

// Routing rules decoded from a panel's routing header.
struct SubRouting {
    QStringList directSites;
    QStringList directIp;
    QStringList proxySites;
    QStringList proxyIp;
    QStringList blockSites;
    QStringList blockIp;
    std::optional<QString> domainStrategy;
    std::optional<QString> domesticDnsIp;

    // Nothing for an empty, undecodable or ill-typed header.
    static std::optional<SubRouting> parseHeader(const QString &header);
};

}  // namespace zevi
