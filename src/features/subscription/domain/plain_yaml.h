#pragma once
// The plain YAML most providers write: block mappings and sequences, one-line flow collections,
// plain and quoted scalars. yaml-cpp reads this about ten times slower than we need for large
// subscriptions, so it only gets the documents this reader declines.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevi {

struct PlainYaml {
    enum class Kind { Null, Scalar, Sequence, Map };
    Kind kind = Kind::Null;
    bool quoted = false;
    std::string text;
    // A sequence's items, or a mapping's keys and values in turn.
    std::vector<PlainYaml> items;
};

// The tree of the text, or nothing when it holds anything beyond that plain subset.
std::optional<PlainYaml> parsePlainYaml(std::string_view text);

}  // namespace zevi
