#pragma once
// A whole subscription body (link list, base64, Clash, sing-box, core JSON) -> servers.

#include "features/subscription/domain/server.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace zevi {

// A Clash, sing-box or core document whose structure is broken in a way the caller must report.
class MalformedDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Servers in document order; unreadable entries are dropped. Raises MalformedDocumentError only
// for a structurally broken Clash, sing-box or core document.
std::vector<Server> parseSubscriptionBody(const QString &text);

// Rebuilds one stored server (a share link, or a core configuration beginning with "{").
// Never raises.
std::optional<Server> serverFromSource(const QString &text);

}  // namespace zevi
