#pragma once
// JSON as people write it by hand and the core itself reads it: with comments and trailing commas.

#include <QString>

namespace zevi {

// The text without "//" and "/* */" comments outside strings and without commas that only come
// before a closing bracket. A block comment leaves a blank, so the tokens around it stay apart.
// Text without comments or trailing commas, valid JSON in particular, comes back unchanged.
QString stripJsonComments(const QString &text);

}  // namespace zevi
