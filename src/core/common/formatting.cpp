#include "core/common/formatting.h"

#include <algorithm>
#include <array>

namespace zevi {

QString formatBytes(qint64 bytes)
{
    static const std::array<QString, 5> units = {
        QStringLiteral("Б"), QStringLiteral("КБ"), QStringLiteral("МБ"), QStringLiteral("ГБ"), QStringLiteral("ТБ")};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit < units.size() - 1) {
        value /= 1024;
        ++unit;
    }
    const int decimals = (unit == 0 || value >= 100) ? 0 : 1;
    return QString::number(value, 'f', decimals) + u' ' + units[unit];
}

QString formatDuration(std::chrono::milliseconds duration)
{
    const qint64 seconds = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    const auto twoDigits = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return twoDigits(seconds / 3600) + u':' + twoDigits(seconds / 60 % 60) + u':' + twoDigits(seconds % 60);
}

QString formatDate(const QDateTime &date)
{
    static const std::array<QString, 12> months = {
        QStringLiteral("января"), QStringLiteral("февраля"), QStringLiteral("марта"),
        QStringLiteral("апреля"), QStringLiteral("мая"), QStringLiteral("июня"),
        QStringLiteral("июля"), QStringLiteral("августа"), QStringLiteral("сентября"),
        QStringLiteral("октября"), QStringLiteral("ноября"), QStringLiteral("декабря")};
    const QDate day = date.date();
    if (!day.isValid())
        return {};
    return QString::number(day.day()) + u' ' + months[day.month() - 1] + u' ' + QString::number(day.year());
}

}  // namespace zevi
