#pragma once
// One sing-box outbound -> a server, by way of the share link it describes.

#include "core/common/json.h"
#include "features/subscription/domain/server.h"

#include <optional>

namespace zevi {

// Nothing for outbound types we do not import. Raises MalformedDocumentError when a member the
// mapping reads has the wrong kind.
std::optional<Server> fromSingBox(const Json &outbound);

}  // namespace zevi
