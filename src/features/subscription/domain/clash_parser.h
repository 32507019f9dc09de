#pragma once
// Clash documents: the servers of the "proxies" list.

#include "core/common/json.h"
#include "features/subscription/domain/server.h"

#include <QString>

#include <optional>
#include <vector>

namespace zevi {

// Servers in list order; unreadable entries are dropped. Raises MalformedDocumentError when a
// proxy's member has the wrong kind.
std::vector<Server> fromClash(const QString &text);

// The same document written as JSON: an object with a "proxies" list. Strings count as quoted
// scalars, so "443" stays text and "true" is no flag.
bool isClashJson(const Json &document);
std::vector<Server> fromClashJson(const Json &document);

namespace clash_parser_detail {

// The two readers of a Clash document, exposed so tests can hold them to the same answers.
// The fast one declines (nothing) anything beyond the plain YAML providers write.
std::optional<std::vector<Server>> fromPlainClash(const QString &text);
std::vector<Server> fromYamlCppClash(const QString &text);

}  // namespace clash_parser_detail

}  // namespace zevi
