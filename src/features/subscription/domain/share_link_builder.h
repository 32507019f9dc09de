#pragma once
// Pieces of share links, for the readers that rebuild links from document entries.

#include "core/common/json.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace zevi::share_link_detail {

// Query parameters in the order they are written; nothing or "" is left out.
using QueryMap = std::vector<std::pair<QString, std::optional<QString>>>;

// The query of a link: "name=value" pairs joined by "&", values percent-encoded.
QString q(const QueryMap &map);

// An IPv6 address goes in brackets before ":port".
QString hostPart(const QString &host);

// Replaces a parameter in place, or appends it.
void setQuery(QueryMap &map, const QString &name, const std::optional<QString> &value);

std::optional<QString> queryValue(const QueryMap &map, const QString &name);

// A parameter as a JSON string, null when absent.
Json queryJson(const QueryMap &map, const QString &name);

// "user:password@", percent-encoded together as a socks link reads it; "" when both are empty.
QString socksCredential(const QString &user, const QString &password);

// "vmess://" followed by the body in base64.
QString vmessLink(const Json &body);

}  // namespace zevi::share_link_detail
