// zevi: the desktop window.

#include "app/app_controller.h"
#include "core/common/version.h"
#include "core/vpn/desktop_backend.h"
#include "platform/open_file_limit.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "ui/app_bridge.h"
#include "ui/tray_icon.h"
#include "ui/ui_setup.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(ZeviPlugin)

namespace {

// The core is stopped and the desktop's proxy restored before the event loop ends.
QCoro::Task<> quitAfterShutdown(zevi::App *bridge)
{
    co_await bridge->shutdown();
    QCoreApplication::exit(0);
}

void bringForward(QQmlApplicationEngine &engine)
{
    if (engine.rootObjects().isEmpty())
        return;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return;
    if (window->visibility() == QWindow::Minimized || !window->isVisible())
        window->showNormal();
    window->raise();
    window->requestActivate();
}

}  // namespace

int main(int argc, char *argv[])
{
    zevi::raiseOpenFileLimit();
    QApplication app(argc, argv);  // the tray's menu is a widget
    QGuiApplication::setApplicationName(QStringLiteral("zevi"));
    QGuiApplication::setApplicationVersion(zevi::kProgramVersion);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    const std::optional<QString> link = zevi::DesktopBackend::linkArgument(QCoreApplication::arguments());
    zevi::SingleInstance instance;
    if (!instance.claim()) {
        if (instance.handOver(link))
            return 0;
        std::fputs("zevi уже запущен, но не отвечает\n", stderr);
        return 1;
    }
    zevi::DesktopBackend::setPendingLink(link);

    const std::unique_ptr<zevi::AppController> controller = zevi::AppController::createDefault();
    zevi::App bridge(controller.get());
    zevi::App::setInstance(&bridge);

    bool quitting = false;
    const auto quit = [&bridge, &quitting] {
        if (std::exchange(quitting, true))
            return;
        quitAfterShutdown(&bridge);
    };
    zevi::TerminationSignals termination;
    QObject::connect(&termination, &zevi::TerminationSignals::terminationRequested, &app, quit);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, quit);
#if QT_CONFIG(sessionmanager)
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, quit);
#endif

    QQmlApplicationEngine engine;
    zevi::installUi(engine);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    QObject::connect(&instance, &zevi::SingleInstance::activated, &app,
                     [&engine, &bridge](const std::optional<QString> &link) {
                         bringForward(engine);
                         if (link)
                             bridge.handleLink(*link);
                     });
    engine.load(QUrl(QStringLiteral("qrc:/Zevi/Main.qml")));

    // Quitting from the tray takes the same path as closing the window.
    zevi::TrayIcon tray(*controller, [&engine] { bringForward(engine); }, quit);
    tray.show();
    return QGuiApplication::exec();
}
