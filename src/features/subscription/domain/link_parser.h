#pragma once
// One share link (vless, vmess, trojan, ss, hysteria2, wireguard, socks) -> one Server.

#include "core/common/json.h"
#include "features/subscription/domain/server.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>

namespace zevi {

// Raised by the tolerant decoders on text they cannot read; the parsers catch it.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Never raises: anything it cannot read gives nothing.
std::optional<Server> parseLink(const QString &text);

// Base64 of either alphabet, white space and "=" fill optional; malformed UTF-8 is replaced.
// Raises FormatError on a bad length or a character outside the alphabet.
QString decodeBase64Loose(const QString &text);

namespace link_detail {

// Query parameters in order of first appearance; a later duplicate replaces the value.
class Query {
public:
    void set(const QString &name, const QString &value);
    void remove(const QString &name);
    bool contains(const QString &name) const;
    // The value, or `fallback` when absent.
    QString value(const QString &name, const QString &fallback = QString()) const;
    const QList<std::pair<QString, QString>> &items() const { return m_items; }

private:
    qsizetype find(const QString &name) const;

    QList<std::pair<QString, QString>> m_items;
    // Name -> position in m_items, built only once the query grows long, so that a link
    // with a huge query is not quadratic while a normal one allocates no hash.
    QHash<QString, qsizetype> m_index;
};

// A share link split from the outside in, tolerant of what providers actually send.
struct Url {
    QString credential;
    QString host;
    int port = 0;
    QString fragment;
    Query query;

    // Raises FormatError on a missing host/port separator or a port that is not an integer.
    // With a default port, a host without any port takes it instead.
    static Url parse(const QString &link, std::optional<int> defaultPort = std::nullopt);
};

// Percent-decoding that never fails: undecodable text is returned unchanged.
QString dec(const QString &text);

// The stream-settings object for a link's query.
Json stream(const Query &query, const QString &address, const QString &defaultSecurity = QStringLiteral("none"));

}  // namespace link_detail

}  // namespace zevi
