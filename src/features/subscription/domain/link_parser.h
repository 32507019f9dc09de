#pragma once
// One share link (vless, vmess, trojan, ss, hysteria2, wireguard, socks) -> one Server.

#include "core/common/json.h"
#include "features/subscription/domain/server.h"

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Query parameters in order of first appearance; a later duplicate replaces the value. Names and
// values are kept as UTF-8, the form they take in the outbound.
class Query {
public:
    // "a=1&b=%2F": items without a name or "=" are skipped, values percent-decoded.
    static Query parse(std::string_view raw);

    void put(std::string name, std::string value);
    void erase(std::string_view name);
    // Nothing when absent.
    const std::string *find(std::string_view name) const;
    // The value, or `fallback` when absent.
    std::string_view get(std::string_view name, std::string_view fallback = {}) const;

    // The same for callers holding Qt's text.
    void set(const QString &name, const QString &value);
    void remove(const QString &name);
    bool contains(const QString &name) const;
    QString value(const QString &name, const QString &fallback = QString()) const;
    QList<std::pair<QString, QString>> items() const;

private:
    qsizetype position(std::string_view name) const;

    std::vector<std::pair<std::string, std::string>> m_items;
    // Name -> position in m_items, built only once the query grows long, so that a link
    // with a huge query is not quadratic while a normal one allocates no hash.
    std::unordered_map<std::string, qsizetype> m_index;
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
Json stream(const Query &query, std::string_view address, std::string_view defaultSecurity = "none");
Json stream(const Query &query, const QString &address, const QString &defaultSecurity = QStringLiteral("none"));

// The outbound of a link parseLink accepts; null for any other text.
Json outboundOf(const QString &link);

}  // namespace link_detail

}  // namespace zevi
