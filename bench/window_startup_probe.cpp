// The window's start as the program does it, timed: `--seed N` stores N servers in the current
// home and exits; without it the window starts and prints, as "key value" lines, the wall-clock
// time (ms since the epoch) of the first frame that shows the dashboard, the resident memory
// then, and the main-thread cost of one status update (median of 30, in µs).

#include "app/app_controller.h"
#include "core/storage/storage.h"
#include "ui/controller_bridge.h"
#include "ui/ui_setup.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(ZeviPlugin)

namespace {

int seed(int count)
{
    zevi::Subscription subscription;
    subscription.id = QStringLiteral("bench");
    subscription.title = QStringLiteral("Бенчмарк");
    subscription.url = QStringLiteral("https://panel.example/sub/bench");
    for (int i = 0; i < count; ++i) {
        zevi::Server server;
        server.protocol = QStringLiteral("vless");
        server.address = QStringLiteral("node%1.example").arg(i);
        server.port = 443;
        server.network = QStringLiteral("tcp");
        server.security = QStringLiteral("reality");
        server.remark = QStringLiteral("Сервер %1").arg(i);
        subscription.servers.push_back(server);
    }
    bool done = false;
    [](std::vector<zevi::Subscription> list, bool *done) -> QCoro::Task<> {
        co_await zevi::Storage().saveSubscriptions(std::move(list));
        *done = true;
        QCoreApplication::quit();
    }({subscription}, &done);
    if (!done)
        QCoreApplication::exec();
    return done ? 0 : 1;
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    if (argc > 2 && QByteArray(argv[1]) == "--seed")
        return seed(QByteArray(argv[2]).toInt());

    const std::unique_ptr<zevi::AppController> controller = zevi::AppController::createDefault();
    zevi::ControllerBridge bridge(controller.get());
    zevi::ControllerBridge::setInstance(&bridge);
    QQmlApplicationEngine engine;
    zevi::installUi(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Zevi/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());

    // The first frame in which the dashboard with its servers is on screen.
    const auto dashboardShown = [window, &bridge] {
        auto *list = window->contentItem()->findChild<QQuickItem *>(QStringLiteral("wideLayout"));
        return list && list->isVisible() && bridge.serverNames().size() > 0;
    };
    QMetaObject::Connection firstFrame;
    firstFrame = QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        if (!dashboardShown())
            return;
        QObject::disconnect(firstFrame);
        std::printf("first_frame_ms %lld\nservers %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()),
                    static_cast<long long>(bridge.serverNames().size()));
        std::fflush(stdout);
        QTimer::singleShot(1000, &app, [&] {
            std::printf("rss_kib %ld\n", residentKiB());
            // A status update: the controller notifies, the bridge recomputes, the bindings run
            // and the next frame is drawn; all of it on this thread.
            std::vector<qint64> costs;
            for (int i = 0; i < 30; ++i) {
                QElapsedTimer timer;
                timer.start();
                emit controller->changed();
                window->update();
                QEventLoop loop;
                QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
                QTimer::singleShot(500, &loop, &QEventLoop::quit);
                loop.exec();
                costs.push_back(timer.nsecsElapsed() / 1000);
            }
            std::sort(costs.begin(), costs.end());
            std::printf("status_update_us %lld\n", static_cast<long long>(costs[costs.size() / 2]));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
    return QGuiApplication::exec();
}
