#include "ui/shell/formatter.h"

#include "core/common/formatting.h"

namespace zevi {

QString Formatter::formatBytes(double bytes) const
{
    return zevi::formatBytes(static_cast<qint64>(bytes));
}

QString Formatter::formatDuration(double milliseconds) const
{
    return zevi::formatDuration(std::chrono::milliseconds(static_cast<qint64>(milliseconds)));
}

QString Formatter::formatDate(const QDateTime &date) const
{
    return zevi::formatDate(date);
}

}  // namespace zevi
