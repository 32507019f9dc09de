#include "ui/ui_setup.h"

#include "ui/shell/frame_incubator.h"
#include "ui/shell/image_providers.h"

#include <QDir>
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
