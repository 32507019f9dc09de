#pragma once
// Members of a JSON document as the body readers look them up.

#include "core/common/json.h"

namespace zevi::json_members_detail {

// Nothing when the member is absent or null.
const Json *member(const Json &object, const char *key);

// An empty object when the member is absent or null; raises MalformedDocumentError when it is
// something other than an object.
const Json &objectMember(const Json &object, const char *key);

}  // namespace zevi::json_members_detail
