#pragma once
// JSON as the program writes and compares it: keys keep their insertion order.

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zevi {

using Json = nlohmann::ordered_json;

// Deeper documents are refused: nothing we read is legitimately this deep, and
// writing or walking a deeper tree would recurse far enough to overflow the stack.
inline constexpr int kMaxJsonDepth = 256;

// Parses text as JSON; nothing on a syntax error or a document nested deeper than kMaxJsonDepth.
std::optional<Json> parseJson(std::string_view text);
std::optional<Json> parseJson(const QString &text);

// Compact form, invalid UTF-8 replaced rather than thrown on.
std::string dumpJson(const Json &value);

// A value "written as text": a string as it is, null as "", anything else in compact JSON form.
QString jsonText(const Json &value);

// The member's text, or "" when the object lacks it or holds null there.
QString jsonTextAt(const Json &object, const char *key);

inline std::string toStd(const QString &text) { return text.toStdString(); }
inline QString fromStd(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace zevi
