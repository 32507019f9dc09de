#include "features/settings/settings_input.h"

#include "core/common/lines.h"

#include <QRegularExpression>
#include <QUrl>

namespace zevi {

std::optional<int> plainNumber(const QString &answer)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(answer).hasMatch())
        return std::nullopt;
    return answer.toInt();
}

bool hwidAnswerAccepted(const QString &answer)
{
    static const QRegularExpression shape(QStringLiteral("^[a-zA-Z0-9=-]{10,64}$"));
    return answer.isEmpty() || shape.match(answer).hasMatch();
}

bool pingUrlAccepted(const QString &answer)
{
    return answer.startsWith(QLatin1String("http"));
}

QStringList splitRules(const QString &answer)
{
    return nonBlankLines(answer);
}

QString coreVersionNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("v?(\\d+\\.\\d+\\.\\d+)"));
    QString last;
    for (auto it = number.globalMatch(text); it.hasNext();)
        last = it.next().captured(1);
    return last.isEmpty() ? text : last;
}

QString urlHost(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() ? url.host() : QString();
}

const std::vector<std::pair<QString, QString>> &dnsPresets()
{
    static const std::vector<std::pair<QString, QString>> presets{
        {QStringLiteral("https://1.1.1.1/dns-query"), QStringLiteral("Cloudflare")},
        {QStringLiteral("https://8.8.8.8/dns-query"), QStringLiteral("Google")},
        {QStringLiteral("https://9.9.9.9/dns-query"), QStringLiteral("Quad9")},
        {QStringLiteral("https://94.140.14.14/dns-query"), QStringLiteral("AdGuard")},
    };
    return presets;
}

QString dnsName(const QString &address)
{
    for (const auto &[preset, name] : dnsPresets()) {
        if (preset == address)
            return name;
    }
    return QStringLiteral("Свой");
}

}  // namespace zevi
