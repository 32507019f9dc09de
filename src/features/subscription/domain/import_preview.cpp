#include "features/subscription/domain/import_preview.h"

#include "core/common/lines.h"
#include "core/common/text.h"
#include "features/subscription/domain/deep_link.h"
#include "features/subscription/domain/link_parser.h"
#include "features/subscription/domain/server.h"

#include <QRegularExpression>

namespace zevi {
namespace {

const QString kHidden = QStringLiteral("••••••");

QString maskedLine(const QString &line, bool unwrap)
{
    static const QRegularExpression schemePattern(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const auto scheme = schemePattern.match(line);
    if (!scheme.hasMatch())
        return kHidden;
    const QString name = scheme.captured(1).toLower();
    if (name == u"http" || name == u"https") {
        const QString masked = maskedAddress(line);
        return masked.isEmpty() ? kHidden : masked;
    }
    if (unwrap) {
        try {
            const QString payload = trimText(parseDeepLink(line));
            if (payload != line)
                return maskedLine(payload.section(QLatin1Char('\n'), 0, 0).trimmed(), false);
        } catch (const DeepLinkException &) {
        }
    }
    const auto server = parseLink(line);
    if (server && !server->address.isEmpty())
        return name + QStringLiteral("://") + server->address;
    return name + QStringLiteral("://") + kHidden;
}

}  // namespace

QString maskedImportText(const QString &text)
{
    const QString trimmed = trimText(text);
    if (trimmed.isEmpty())
        return QString();
    if (trimmed.startsWith(u'{') || trimmed.startsWith(u'['))
        return QStringLiteral("Конфигурация JSON");
    const QStringList lines = nonBlankLines(trimmed);
    QString shown = maskedLine(lines.first(), true);
    if (lines.size() > 1)
        shown += QStringLiteral(" и ещё %1").arg(lines.size() - 1);
    return shown;
}

}  // namespace zevi
