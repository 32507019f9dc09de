#pragma once
// The decodings of text.h over UTF-8 bytes, for parsers that split a text's UTF-8 form rather
// than its QString: no temporary QString per piece.

#include <QString>

#include <string>
#include <string_view>

namespace zevi {

// Percent-escapes undone into `out`, which has room for `text`: the bytes written, or -1 on a
// malformed escape. The result is not checked to be UTF-8.
qsizetype percentDecodeInto(std::string_view text, char *out);
// The same appended to `out`; false, `out` unchanged, on a malformed escape.
bool appendPercentDecoded(std::string_view text, std::string &out);

// Base64 as decodeBase64Bytes reads it, appended to `out`; false, `out` unchanged, on a bad length
// or character.
bool appendBase64Decoded(std::string_view text, std::string &out);

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool isUtf8(std::string_view bytes);

// QString::toUtf8 into `out`, which has room for three bytes per UTF-16 unit; a lone surrogate
// becomes "?" as there. Returns the end of what was written.
char *utf8Into(QStringView text, char *out);

// The exact inverse of QString::toUtf8 for well-formed UTF-8, a leading U+FEFF included
// (QString::fromUtf8 drops one).
QString textFromUtf8(std::string_view utf8);

}  // namespace zevi
