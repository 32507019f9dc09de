// Strict reading of the phone page's requests: what a browser sends passes, anything else is named.

#include "core/common/http_request.h"

#include <gtest/gtest.h>

using zevi::formFieldStrict;
using zevi::HttpHeadProblem;
using zevi::parseRequestHead;
using zevi::splitRequestLine;

// The line splits into method, target and version; path() drops the query after "?".
TEST(HttpRequestLine, SplitsAtSingleSpacesAndKeepsThePathApart)
{
    const auto line = splitRequestLine("GET /0123abcd?from=camera HTTP/1.1");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->method, "GET");
    EXPECT_EQ(line->target, "/0123abcd?from=camera");
    EXPECT_EQ(line->path(), "/0123abcd");
    EXPECT_EQ(line->version, "HTTP/1.1");

    // Each is refused: missing parts, doubled or trailing spaces, a fourth field, an absolute-form
    // target, a tab or non-ASCII bytes in the target, a method with a non-token character, and a
    // carriage return left on the line.
    for (const char *bad : {"", "GET", "GET /", "GET  / HTTP/1.1", "GET / HTTP/1.1 ", "GET / HTTP/1.1 x",
                            "GET http://host/ HTTP/1.1", "GET /a\tb HTTP/1.1", "G(T / HTTP/1.1", "GET /\xd0\x90 HTTP/1.1",
                            "GET / HTTP/1.1\r"})
        EXPECT_FALSE(splitRequestLine(bad)) << bad;
}

// Each head is the bytes before the blank line, with no final CRLF. HTTP/1.1 needs exactly one
// Host, HTTP/1.0 needs none, and header names match in any case.
TEST(HttpRequestHead, ReadsWhatBrowsersSendAndRefusesTheRest)
{
    struct Case {
        const char *name;
        // The control-character case passes its size, 34, so that the NUL byte inside is kept: 17
        // bytes of request line with CRLF, 9 of the Host line, then 8 for "X-A: a", the NUL and
        // "b".
        QByteArray head;
        HttpHeadProblem problem;
        qint64 length;
    };
    // Versions other than 1.0 and 1.1 that still parse give VersionUnsupported, while a badly
    // formed version gives Malformed. Chunked transfer alone gives BodyEncoding, but with a
    // Content-Length too it is Malformed. So are repeated Content-Length lines even with equal
    // values, signs, lists, empty values and numbers too large to count.
    const Case cases[] = {
        {"plain get", "GET /t HTTP/1.1\r\nHost: 192.168.1.2:4000\r\nAccept: */*", HttpHeadProblem::None, 0},
        {"post with length", "POST /t HTTP/1.1\r\nHost: h\r\nContent-Length: 42\r\nContent-Type: x", HttpHeadProblem::None, 42},
        {"names in any case, blanks around values", "POST /t HTTP/1.1\r\nhOsT:h\r\ncontent-LENGTH: \t7 \t", HttpHeadProblem::None, 7},
        {"HTTP/1.0 without a host", "GET /t HTTP/1.0", HttpHeadProblem::None, 0},
        {"values may carry UTF-8", "GET /t HTTP/1.1\r\nHost: h\r\nX-Name: \xd0\x9c\xd0\xbe\xd0\xb9", HttpHeadProblem::None, 0},
        {"HTTP/1.9", "GET /t HTTP/1.9\r\nHost: h", HttpHeadProblem::VersionUnsupported, 0},
        {"HTTP/2.0", "GET /t HTTP/2.0\r\nHost: h", HttpHeadProblem::VersionUnsupported, 0},
        {"not a version", "GET /t HTTPS/1.1\r\nHost: h", HttpHeadProblem::Malformed, 0},
        {"version with more digits", "GET /t HTTP/1.10\r\nHost: h", HttpHeadProblem::Malformed, 0},
        {"chunked", "POST /t HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked", HttpHeadProblem::BodyEncoding, 0},
        {"chunked and a length", "POST /t HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3",
         HttpHeadProblem::Malformed, 0},
        {"conflicting lengths", "POST /t HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 5", HttpHeadProblem::Malformed, 0},
        {"repeated equal lengths", "POST /t HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 3", HttpHeadProblem::Malformed, 0},
        {"a list as length", "POST /t HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 3", HttpHeadProblem::Malformed, 0},
        {"signed length", "POST /t HTTP/1.1\r\nHost: h\r\nContent-Length: +3", HttpHeadProblem::Malformed, 0},
        {"huge length", "POST /t HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999", HttpHeadProblem::Malformed, 0},
        {"empty length", "POST /t HTTP/1.1\r\nHost: h\r\nContent-Length:", HttpHeadProblem::Malformed, 0},
        {"folded line", "GET /t HTTP/1.1\r\nHost: h\r\nX-A: one\r\n two", HttpHeadProblem::Malformed, 0},
        {"folded with a tab", "GET /t HTTP/1.1\r\nHost: h\r\nX-A: one\r\n\ttwo", HttpHeadProblem::Malformed, 0},
        {"blank before the colon", "GET /t HTTP/1.1\r\nHost : h", HttpHeadProblem::Malformed, 0},
        {"no colon", "GET /t HTTP/1.1\r\nHost: h\r\nnonsense", HttpHeadProblem::Malformed, 0},
        {"bare line feed", "GET /t HTTP/1.1\r\nHost: h\nX-A: b", HttpHeadProblem::Malformed, 0},
        {"control character in a value", QByteArray("GET /t HTTP/1.1\r\nHost: h\r\nX-A: a\0b", 34), HttpHeadProblem::Malformed, 0},
        {"empty line inside", "GET /t HTTP/1.1\r\n\r\nHost: h", HttpHeadProblem::Malformed, 0},
        {"HTTP/1.1 without a host", "GET /t HTTP/1.1\r\nAccept: */*", HttpHeadProblem::Malformed, 0},
        {"two hosts", "GET /t HTTP/1.1\r\nHost: a\r\nHost: b", HttpHeadProblem::Malformed, 0},
        {"bad request line", "GET /t\r\nHost: h", HttpHeadProblem::Malformed, 0},
    };
    for (const Case &c : cases) {
        const auto head = parseRequestHead(c.head);
        EXPECT_EQ(head.problem, c.problem) << c.name;
        // The length is compared only for heads that have no problem.
        if (c.problem == HttpHeadProblem::None) {
            EXPECT_EQ(head.contentLength, c.length) << c.name;
        }
    }
}

// The body is read as a form: "+" becomes a space, escapes decode as UTF-8, names are decoded too,
// empty pairs are skipped, and the first matching field wins.
TEST(FormField, DecodesStrictlyAsUtf8)
{
    struct Case {
        QByteArray body;
        // nullopt means the whole form was refused; an empty QString means the field is absent or
        // has no value.
        std::optional<QString> link;
    };
    // A broken escape or non-UTF-8 byte anywhere, even in another field, refuses the form. An
    // escaped plus (%2B) stays "+" while a bare "+" becomes a space.
    const Case cases[] = {
        {"link=https%3A%2F%2Fx.example%2Fsub", QStringLiteral("https://x.example/sub")},
        {"a=1&link=+vless%3A%2F%2Fa%40b%3A443%23%D0%9C%D0%BE%D0%B9+", QStringLiteral(" vless://a@b:443#Мой ")},
        {"link=a%2Bb+c", QStringLiteral("a+b c")},
        {"link=first&link=second", QStringLiteral("first")},
        {"l%69nk=named+by+escape", QStringLiteral("named by escape")},
        {"&&link=x&", QStringLiteral("x")},
        {"link", QString()},
        {"other=1", QString()},
        {"", QString()},
        {"link=%", std::nullopt},
        {"link=%4", std::nullopt},
        {"link=%zz", std::nullopt},
        {"link=%C3%28", std::nullopt},          // broken UTF-8 sequence
        {"link=%ED%A0%80", std::nullopt},       // a lone surrogate
        {"link=%C0%AF", std::nullopt},          // overlong "/"
        {"other=%FF&link=fine", std::nullopt},  // any broken pair spoils the form
        {"link=\xff", std::nullopt},            // raw bytes that are not UTF-8
    };
    // The name is given already decoded, so "l%69nk" matches "link".
    for (const Case &c : cases)
        EXPECT_EQ(formFieldStrict(c.body, QStringLiteral("link")), c.link) << c.body.toStdString();
}
