#include "ui/ui_setup.h"

#include "ui/shell/frame_incubator.h"
#include "ui/shell/image_providers.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QQmlEngine>

#include <QCoro/QCoroQml>

namespace zevi {

void installUi(QQmlEngine &engine)
{
    static const bool fontsLoaded = [] {
        const auto files = QDir(QStringLiteral(":/fonts")).entryList(QDir::Files);
        for (const QString &file : files) {
            if (QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + file) < 0)
                qWarning("zevi: cannot load font %s", qPrintable(file));
        }
        // Server names carry flags and emoji, which the bundled families lack. Named here, the
        // colour font is the first one asked for them, ahead of monochrome symbol fonts that the
        // system's own fallback order may put first; where it is not installed this does nothing.
        for (const QString &family : {QStringLiteral("Inter"), QStringLiteral("JetBrains Mono")})
            QFont::insertSubstitution(family, kEmojiFamily);
        return true;
    }();
    Q_UNUSED(fontsLoaded);
    // Lets screens follow the controller's operations with .then().
    QCoro::Qml::registerTypes();
    // The module's qmldir sits at qrc:/Zevi/.
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("icon"), new IconImageProvider);
    engine.addImageProvider(QStringLiteral("flag"), new FlagImageProvider);
    engine.addImageProvider(QStringLiteral("tint"), new TintImageProvider);
    // Before the first window, which would otherwise install Qt's own.
    if (!engine.incubationController())
        engine.setIncubationController(new FrameIncubator(&engine));
}

}  // namespace zevi
