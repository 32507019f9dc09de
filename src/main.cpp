// zevi: the desktop window.

#include "core/common/version.h"
#include "core/notifications/notification_service.h"
#include "platform/termination_signals.h"
#include "ui/ui_setup.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(ZeviPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("zevi"));
    QGuiApplication::setApplicationVersion(zevi::kProgramVersion);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    zevi::TerminationSignals termination;
    QObject::connect(&termination, &zevi::TerminationSignals::terminationRequested, &app, &QCoreApplication::quit);

    // Until the controller owns it, the window's banners come from this one.
    zevi::NotificationService notifications;

    QQmlApplicationEngine engine;
    zevi::installUi(engine);
    engine.setInitialProperties({{QStringLiteral("notifications"), QVariant::fromValue<QObject *>(&notifications)}});
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Zevi/Main.qml")));
    const int status = QGuiApplication::exec();
    notifications.dispose();
    return status;
}
