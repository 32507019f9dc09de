#pragma once
// Strict reading of the small HTTP/1.x requests a browser sends to the phone-import page: the
// request line, the header block and a URL-encoded form. Anything a browser would not send is
// refused rather than guessed at.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace zevi {

struct HttpRequestLine {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    // The target up to its query.
    QByteArray path() const;
};

// "METHOD SP target SP version" with single spaces and no control characters; nothing otherwise.
// The version is not judged here, so the target can be checked before anything else.
std::optional<HttpRequestLine> splitRequestLine(QByteArrayView line);

enum class HttpHeadProblem {
    None,
    Malformed,           // bad request line or header line, folding, repeated Content-Length, ...
    VersionUnsupported,  // anything but HTTP/1.0 and HTTP/1.1
    BodyEncoding,        // Transfer-Encoding: a body whose length is not announced
};

struct HttpRequestHead {
    HttpHeadProblem problem = HttpHeadProblem::Malformed;
    HttpRequestLine line;
    qint64 contentLength = 0;
};

// `head` is everything before the empty line: the request line and header lines, each ended by
// CRLF except the last.
HttpRequestHead parseRequestHead(QByteArrayView head);

// The value of the form field `name` in an application/x-www-form-urlencoded body, "+" read as a
// space and percent escapes as UTF-8; "" when the field is absent; nothing when the body has a
// bad escape or bytes that are not UTF-8.
std::optional<QString> formFieldStrict(QByteArrayView body, const QString &name);

}  // namespace zevi
