#include "features/subscription/domain/share_link_builder.h"

#include "core/common/text.h"

#include <QByteArray>

namespace zevi::share_link_detail {

QString q(const QueryMap &map)
{
    QString out;
    for (const auto &[name, value] : map) {
        if (!value || value->isEmpty())
            continue;
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += name + QLatin1Char('=') + percentEncodeComponent(*value);
    }
    return out;
}

QString hostPart(const QString &host)
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

void setQuery(QueryMap &map, const QString &name, const std::optional<QString> &value)
{
    for (auto &item : map) {
        if (item.first == name) {
            item.second = value;
            return;
        }
    }
    map.emplace_back(name, value);
}

std::optional<QString> queryValue(const QueryMap &map, const QString &name)
{
    for (const auto &item : map) {
        if (item.first == name)
            return item.second;
    }
    return std::nullopt;
}

Json queryJson(const QueryMap &map, const QString &name)
{
    const std::optional<QString> value = queryValue(map, name);
    return value ? Json(toStd(*value)) : Json();
}

QString socksCredential(const QString &user, const QString &password)
{
    if (user.isEmpty() && password.isEmpty())
        return QString();
    return percentEncodeComponent(user + QLatin1Char(':') + password) + QLatin1Char('@');
}

QString vmessLink(const Json &body)
{
    return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray::fromStdString(dumpJson(body)).toBase64());
}

}  // namespace zevi::share_link_detail
