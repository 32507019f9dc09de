#include "features/subscription/domain/deep_link.h"

#include "core/common/text.h"

#include <QRegularExpression>

namespace zevi {

namespace {

const char kBrokenLink[] = "Не удалось добавить подписку: ссылка повреждена";

bool isAppScheme(const QString &scheme)
{
    return scheme == QLatin1String("zevi") || scheme == QLatin1String("happ") || scheme == QLatin1String("incy");
}

QString firstLine(const QString &text)
{
    qsizetype end = 0;
    while (end < text.size() && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n'))
        ++end;
    return text.left(end);
}

}  // namespace

DeepLinkException::DeepLinkException()
    : std::runtime_error(kBrokenLink)
{
}

QString DeepLinkException::message() const
{
    return QString::fromUtf8(what());
}

QString parseDeepLink(const QString &text)
{
    static const QRegularExpression action(QStringLiteral("^([a-z0-9+.-]+):/+(add|import|install-config\\?url=)/?"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression appPrefix(QStringLiteral("^(zevi|happ|incy):"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression encodedPayload(QStringLiteral("^(https?%3A|[a-z0-9]+%3A%2F)"),
                                                   QRegularExpression::CaseInsensitiveOption);

    const QString trimmed = trimText(text);
    const QRegularExpressionMatch match = action.match(trimmed);
    if (!match.hasMatch()) {
        // Our own scheme with an action we do not know is still meant for us.
        if (appPrefix.match(trimmed).hasMatch())
            throw DeepLinkException();
        return trimmed;
    }
    if (!isAppScheme(match.captured(1).toLower()))
        return trimmed;

    QString payload = trimText(trimmed.mid(match.capturedEnd(0)));
    if (payload.isEmpty())
        throw DeepLinkException();
    if (encodedPayload.match(payload).hasMatch()) {
        const std::optional<QString> decoded = percentDecodeStrict(payload);
        if (!decoded)
            throw DeepLinkException();
        payload = *decoded;
    }
    if (!isImportable(firstLine(payload)))
        throw DeepLinkException();
    return payload;
}

bool isImportable(const QString &text)
{
    static const QRegularExpression appLink(QStringLiteral("^(zevi|happ|incy)://"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression webAddress(QStringLiteral("^https?://\\S+$"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bareDomain(QStringLiteral("^[a-z0-9-]+(\\.[a-z0-9-]+)+(/\\S*)?$"),
                                               QRegularExpression::CaseInsensitiveOption);

    const QString trimmed = trimText(text);
    if (trimmed.isEmpty())
        return false;
    if (looksLikeShareLink(trimmed))
        return true;
    return appLink.match(trimmed).hasMatch() || webAddress.match(trimmed).hasMatch()
        || bareDomain.match(trimmed).hasMatch();
}

bool looksLikeShareLink(const QString &text)
{
    static const QRegularExpression shareLink(
        QStringLiteral("^(vless|vmess|trojan|ss|hysteria2|hy2|wireguard|wg|socks|socks5)://"),
        QRegularExpression::CaseInsensitiveOption);
    return shareLink.match(trimText(text)).hasMatch();
}

}  // namespace zevi
