#include "features/subscription/domain/server.h"

#include "core/common/text.h"
#include "features/subscription/domain/link_parser.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <mutex>

namespace zevi {

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Emoji, pictographs, arrows, dingbats, variation selectors, joiners and tag characters.
constexpr std::array<CodePointRange, 11> emoji = {{
    {0x1F000, 0x1FAFF},
    {0x2190, 0x21FF},
    {0x2300, 0x23FF},
    {0x2460, 0x24FF},
    {0x25A0, 0x27BF},
    {0x2900, 0x297F},
    {0x2B00, 0x2BFF},
    {0xFE00, 0xFE0F},
    {0x200D, 0x200D},
    {0x20E3, 0x20E3},
    {0xE0020, 0xE007F},
}};

// The code point at `i`, advancing past it; a lone surrogate reads as U+FFFD.
char32_t nextCodePoint(QStringView text, qsizetype &i)
{
    const QChar c = text[i++];
    if (c.isHighSurrogate() && i < text.size() && text[i].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[i++]);
    if (c.isSurrogate())
        return 0xFFFD;
    return c.unicode();
}

bool isEmoji(char32_t cp)
{
    return std::any_of(emoji.begin(), emoji.end(), [cp](const CodePointRange &r) { return cp >= r.first && cp <= r.last; });
}

const QString &descriptionMarker()
{
    static const QString marker = QStringLiteral("?serverDescription=");
    return marker;
}

struct Place {
    std::array<const char16_t *, 4> names;
    const char *code;
};

const std::array<Place, 10> &places()
{
    static const std::array<Place, 10> table = {{
        {{u"нидерланд", u"амстердам", u"netherlands", u"amsterdam"}, "NL"},
        {{u"лондон", u"британ", u"london", u"united kingdom"}, "GB"},
        {{u"польш", u"варшав", u"poland", u"warsaw"}, "PL"},
        {{u"герман", u"франкфурт", u"germany", u"frankfurt"}, "DE"},
        {{u"финлянд", u"хельсинки", u"finland", u"helsinki"}, "FI"},
        {{u"франц", u"париж", u"france", u"paris"}, "FR"},
        {{u"сша", u"нью-йорк", u"united states", u"new york"}, "US"},
        {{u"турц", u"стамбул", u"turkey", nullptr}, "TR"},
        {{u"казахстан", u"kazakhstan", nullptr, nullptr}, "KZ"},
        {{u"росси", u"москв", u"russia", u"moscow"}, "RU"},
    }};
    return table;
}

bool isRegionalIndicator(char32_t cp)
{
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

}  // namespace

QString stripEmoji(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool pendingSpace = false;
    for (qsizetype i = 0; i < text.size();) {
        const char32_t cp = nextCodePoint(text, i);
        if (isEmoji(cp))
            continue;
        if (QChar::isSpace(cp) || cp == 0xFEFF) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace) {
            // "« " loses its blank; the edges are trimmed below.
            if (!result.endsWith(QChar(0x00AB)))
                result.append(QLatin1Char(' '));
            pendingSpace = false;
        }
        if (QChar::requiresSurrogates(cp)) {
            result.append(QChar(QChar::highSurrogate(cp)));
            result.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            result.append(QChar(char16_t(cp)));
        }
    }
    return trimText(result);
}

QString Server::id() const
{
    if (fixedId)
        return *fixedId;
    // Built in one allocation: lists of thousands of servers make their ids on every rebuild.
    const QString portText = QString::number(port);
    QString id;
    id.reserve(protocol.size() + address.size() + portText.size() + network.size() + remark.size() + 4);
    id.append(protocol).append(QLatin1Char('|')).append(address).append(QLatin1Char('|')).append(portText);
    id.append(QLatin1Char('|')).append(network).append(QLatin1Char('|')).append(remark);
    return id;
}

QString Server::name() const
{
    QString label = remark;
    if (const qsizetype marker = label.indexOf(descriptionMarker()); marker >= 0)
        label.truncate(marker);
    if (const qsizetype bar = label.indexOf(QLatin1Char('|')); bar >= 0)
        label.truncate(bar);
    const QString stripped = stripEmoji(label);
    if (!stripped.isEmpty())
        return stripped;
    // A row without a name cannot be told apart or even tapped.
    return address.isEmpty() ? QStringLiteral("Сервер") : address;
}

QString Server::description() const
{
    const QString &marker = descriptionMarker();
    const qsizetype first = remark.indexOf(marker);
    if (first < 0) {
        const qsizetype bar = remark.indexOf(QLatin1Char('|'));
        if (bar < 0)
            return QString();
        return stripEmoji(remark.mid(bar + 1).replace(QLatin1Char('|'), QLatin1Char(' ')));
    }
    const qsizetype begin = first + marker.size();
    const qsizetype second = remark.indexOf(marker, begin);
    const QString part = remark.mid(begin, second < 0 ? -1 : second - begin);
    if (const auto bytes = decodeBase64Bytes(part)) {
        if (auto decoded = decodeUtf8Strict(*bytes))
            return *decoded;
    }
    return percentDecodeStrict(part).value_or(part);
}

QString Server::protocolLabel() const
{
    static const std::array<std::pair<const char *, const char *>, 7> labels = {{
        {"vless", "VLESS"},
        {"vmess", "VMess"},
        {"trojan", "Trojan"},
        {"shadowsocks", "Shadowsocks"},
        {"hysteria", "Hysteria2"},
        {"wireguard", "WireGuard"},
        {"socks", "SOCKS"},
    }};
    for (const auto &[name, label] : labels) {
        if (protocol == QLatin1String(name))
            return QString::fromLatin1(label);
    }
    return protocol;
}

QString Server::details() const
{
    static const std::array<std::pair<const char *, const char *>, 6> transports = {{
        {"tcp", "TCP"},
        {"ws", "WebSocket"},
        {"xhttp", "XHTTP"},
        {"grpc", "gRPC"},
        {"httpupgrade", "HTTPUpgrade"},
        {"kcp", "mKCP"},
    }};
    QStringList parts{protocolLabel()};
    for (const auto &[name, label] : transports) {
        if (network == QLatin1String(name)) {
            parts.append(QString::fromLatin1(label));
            break;
        }
    }
    if (security == QLatin1String("reality"))
        parts.append(QStringLiteral("Reality"));
    if (security == QLatin1String("tls") && protocol != QLatin1String("hysteria"))
        parts.append(QStringLiteral("TLS"));
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> Server::countryCode() const
{
    char32_t previous = 0;
    for (qsizetype i = 0; i < remark.size();) {
        const char32_t cp = nextCodePoint(remark, i);
        if (isRegionalIndicator(previous) && isRegionalIndicator(cp)) {
            const QChar letters[2] = {QChar(char16_t(previous - 127397)), QChar(char16_t(cp - 127397))};
            return QString(letters, 2);
        }
        previous = cp;
    }

    const QString lowered = remark.toLower();
    for (const Place &place : places()) {
        for (const char16_t *name : place.names) {
            if (name && lowered.contains(QStringView(name)))
                return QString::fromLatin1(place.code);
        }
    }
    return std::nullopt;
}

bool Server::isPlaceholder() const
{
    return address == QLatin1String("0.0.0.0") || address == QLatin1String("127.0.0.1") || port <= 1;
}

// Built at most once, then never changed: copies of a server share it across threads.
struct Server::LazyOutbound {
    QString link;
    std::once_flag built;
    Json value;
};

const Json &Server::outbound() const
{
    static const Json none;
    if (!m_outbound)
        return none;
    LazyOutbound &lazy = *m_outbound;
    std::call_once(lazy.built, [&lazy] { lazy.value = link_detail::outboundOf(lazy.link); });
    return lazy.value;
}

void Server::setOutbound(Json outbound)
{
    auto lazy = std::make_shared<LazyOutbound>();
    std::call_once(lazy->built, [&] { lazy->value = std::move(outbound); });
    m_outbound = std::move(lazy);
}

void Server::setOutboundFromLink(const QString &link)
{
    auto lazy = std::make_shared<LazyOutbound>();
    lazy->link = link;
    m_outbound = std::move(lazy);
}

Json Server::toJson() const
{
    return Json{{"s", toStd(source)}};
}

}  // namespace zevi
