// zevi: the desktop window.

#include "core/common/version.h"
#include "platform/termination_signals.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("zevi"));
    QGuiApplication::setApplicationVersion(zevi::kProgramVersion);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    zevi::TerminationSignals termination;
    QObject::connect(&termination, &zevi::TerminationSignals::terminationRequested, &app, &QCoreApplication::quit);

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Zevi/Main.qml")));
    return QGuiApplication::exec();
}
