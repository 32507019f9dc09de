#include "features/subscription/domain/json_members.h"

#include "features/subscription/domain/sub_parser.h"

#include <string>

namespace zevi::json_members_detail {

const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const Json &objectMember(const Json &object, const char *key)
{
    static const Json empty = Json::object();
    const Json *value = member(object, key);
    if (!value)
        return empty;
    if (!value->is_object())
        throw MalformedDocumentError(std::string("\"") + key + "\" is not an object");
    return *value;
}

}  // namespace zevi::json_members_detail
