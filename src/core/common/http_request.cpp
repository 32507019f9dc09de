#include "core/common/http_request.h"

#include "core/common/text.h"

#include <QList>
#include <QStringView>

#include <cctype>

namespace zevi {
namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Visible ASCII only: a browser escapes everything else in an address.
bool isTarget(QByteArrayView text)
{
    if (!text.startsWith('/'))
        return false;
    for (char c : text) {
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    return true;
}

// "HTTP/1.1" and its look-alikes: letters, digits, "/" and ".".
bool isVersionWord(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.'))
            return false;
    }
    return true;
}

// Header values may hold spaces, tabs and bytes above ASCII, never other control characters.
bool isFieldValue(QByteArrayView text)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

QByteArrayView trimmedOws(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

std::optional<qint64> contentLengthOf(QByteArrayView value)
{
    // Eighteen digits cannot overflow; the body limit is far below anyway.
    if (value.isEmpty() || value.size() > 18)
        return std::nullopt;
    qint64 result = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        result = result * 10 + (c - '0');
    }
    return result;
}

bool lowerEquals(QByteArrayView name, QByteArrayView lower)
{
    return name.compare(lower, Qt::CaseInsensitive) == 0;
}

}  // namespace

QByteArray HttpRequestLine::path() const
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

std::optional<HttpRequestLine> splitRequestLine(QByteArrayView line)
{
    const qsizetype first = line.indexOf(' ');
    if (first < 0)
        return std::nullopt;
    const qsizetype second = line.indexOf(' ', first + 1);
    if (second < 0 || line.indexOf(' ', second + 1) >= 0)
        return std::nullopt;
    HttpRequestLine result{line.first(first).toByteArray(), line.sliced(first + 1, second - first - 1).toByteArray(),
                           line.sliced(second + 1).toByteArray()};
    if (!isToken(result.method) || !isTarget(result.target) || !isVersionWord(result.version))
        return std::nullopt;
    return result;
}

HttpRequestHead parseRequestHead(QByteArrayView head)
{
    HttpRequestHead result;
    qsizetype lineEnd = head.indexOf("\r\n");
    const auto line = splitRequestLine(lineEnd < 0 ? head : head.first(lineEnd));
    if (!line)
        return result;
    result.line = *line;
    const QByteArray &version = line->version;
    const bool wellFormedVersion = version.size() == 8 && version.startsWith("HTTP/") && version[6] == '.'
                                   && std::isdigit(static_cast<unsigned char>(version[5]))
                                   && std::isdigit(static_cast<unsigned char>(version[7]));
    if (!wellFormedVersion)
        return result;

    bool lengthSeen = false;
    bool bodyEncoded = false;
    int hosts = 0;
    while (lineEnd >= 0) {
        const qsizetype start = lineEnd + 2;
        lineEnd = head.indexOf("\r\n", start);
        const QByteArrayView field = lineEnd < 0 ? head.sliced(start) : head.sliced(start, lineEnd - start);
        // An empty line ends the head before it; a leading blank is an obsolete continuation.
        if (field.isEmpty() || field.front() == ' ' || field.front() == '\t')
            return result;
        const qsizetype colon = field.indexOf(':');
        if (colon <= 0 || !isToken(field.first(colon)) || !isFieldValue(field.sliced(colon + 1)))
            return result;
        const QByteArrayView name = field.first(colon);
        const QByteArrayView value = trimmedOws(field.sliced(colon + 1));
        if (lowerEquals(name, "content-length")) {
            const auto length = contentLengthOf(value);
            // A second Content-Length, equal or not, is how requests get smuggled past a proxy.
            if (lengthSeen || !length)
                return result;
            lengthSeen = true;
            result.contentLength = *length;
        } else if (lowerEquals(name, "transfer-encoding")) {
            bodyEncoded = true;
        } else if (lowerEquals(name, "host")) {
            ++hosts;
        }
    }
    if (bodyEncoded && lengthSeen)
        return result;
    if (version == "HTTP/1.1" && hosts != 1)
        return result;
    if (version == "HTTP/1.0" && hosts > 1)
        return result;
    if (version != "HTTP/1.0" && version != "HTTP/1.1") {
        result.problem = HttpHeadProblem::VersionUnsupported;
        return result;
    }
    result.problem = bodyEncoded ? HttpHeadProblem::BodyEncoding : HttpHeadProblem::None;
    return result;
}

std::optional<QString> formFieldStrict(QByteArrayView body, const QString &name)
{
    const auto text = decodeUtf8Strict(body.toByteArray());
    if (!text)
        return std::nullopt;
    const auto decode = [](QStringView part) {
        QString spaced = part.toString();
        spaced.replace(QLatin1Char('+'), QLatin1Char(' '));
        return percentDecodeStrict(spaced);
    };
    std::optional<QString> found;
    // Every pair is decoded, not only the wanted one: a body with any broken escape is refused.
    for (const QStringView pair : QStringView(*text).split(QLatin1Char('&'))) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const auto key = decode(eq < 0 ? pair : pair.first(eq));
        const auto value = decode(eq < 0 ? QStringView() : pair.sliced(eq + 1));
        if (!key || !value)
            return std::nullopt;
        if (!found && *key == name)
            found = *value;
    }
    return found.value_or(QString());
}

}  // namespace zevi
