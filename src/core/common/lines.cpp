#include "core/common/lines.h"

#include "core/common/text.h"

#include <QRegularExpression>

namespace zevi {

QStringList nonBlankLines(const QString &text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    QStringList lines;
    for (const QString &line : text.split(lineBreaks)) {
        const QString trimmed = trimText(line);
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

}  // namespace zevi
