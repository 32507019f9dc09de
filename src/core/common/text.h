#pragma once
// Text helpers shared by the parsers: Unicode trimming and tolerant or strict decoding.

#include <QByteArray>
#include <QString>

#include <optional>

namespace zevi {

// Removes Unicode white space and U+FEFF at both ends.
QString trimText(const QString &text);

// Bytes as UTF-8; nothing when they are not well-formed UTF-8.
std::optional<QString> decodeUtf8Strict(const QByteArray &bytes);

// Percent-decoding as UTF-8; nothing on a malformed escape or bytes that are not UTF-8.
// A "+" stays a "+".
std::optional<QString> percentDecodeStrict(const QString &text);

// Escapes everything but ASCII letters, digits and - _ . ! ~ * ' ( ), after encoding as UTF-8.
QString percentEncodeComponent(const QString &text);

// Base64 in either alphabet, percent-escapes undone, "=" fill optional, white space removed;
// the bytes must be UTF-8. Nothing on any failure.
std::optional<QString> decodeBase64Strict(const QString &text);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray &bytes);

// Base64 of either alphabet with "=" fill optional; nothing on a bad length or character.
std::optional<QByteArray> decodeBase64Bytes(const QString &text);

}  // namespace zevi
