// The window's start as the program does it, timed: `--seed N` stores N servers in the current
// home and exits; without it the window starts and prints, as "key value" lines, the wall-clock
// time (ms since the epoch) of the first frame that shows the dashboard, the resident memory
// then, and the main-thread cost of one status update (median of 30, in µs). With `--scroll` it
// then scrolls the server list from top to end twice, a page a frame, and prints the resident
// memory after each pass.

#include "app/app_controller.h"
#include "core/storage/storage.h"
#include "features/subscription/domain/link_parser.h"
#include "ui/app_bridge.h"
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
    // Stored as their share links, as an imported subscription is.
    for (int i = 0; i < count; ++i) {
        const QString link = QStringLiteral("vless://0b8e2a4c-5d1f-4e36-9a7b-2c3d4e5f6a7b@node%1.example:443"
                                            "?security=reality&type=tcp&sni=node%1.example#%D0%A1%D0%B5%D1%80%D0%B2%D0%B5%D1%80%20%1")
                                 .arg(i);
        if (std::optional<zevi::Server> server = zevi::parseLink(link))
            subscription.servers.push_back(*server);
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

// Visual children, which a QObject search does not reach through pages and loaders.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Moves the list a page a frame from its top to its end.
void scrollToEnd(QQuickWindow *window, QQuickItem *view)
{
    const auto number = [view](const char *name) { return view->property(name).toDouble(); };
    for (double y = number("originY") - number("topMargin");; y += view->height()) {
        // The content grows as delegates of other heights come into view.
        const double end = number("originY") + number("contentHeight") + number("bottomMargin") - view->height();
        view->setProperty("contentY", std::min(y, end));
        window->update();
        QEventLoop loop;
        QObject::connect(window, &QQuickWindow::afterFrameEnd, &loop, &QEventLoop::quit);
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        loop.exec();
        if (y >= end)
            return;
    }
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
    const bool scrolling = argc > 1 && QByteArray(argv[1]) == "--scroll";

    const std::unique_ptr<zevi::AppController> controller = zevi::AppController::createDefault();
    zevi::App bridge(controller.get());
    zevi::App::setInstance(&bridge);
    QQmlApplicationEngine engine;
    zevi::installUi(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Zevi/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());

    // The first frame in which the dashboard with its servers is on screen.
    const auto dashboardShown = [window, &controller] {
        QQuickItem *list = findItem(window->contentItem(), QStringLiteral("wideLayout"));
        return list && list->isVisible() && !controller->empty();
    };
    // The threaded render loop may queue several frame ends before the first one is handled.
    bool seen = false;
    QObject::connect(window, &QQuickWindow::afterFrameEnd, &app, [&] {
        if (seen || !dashboardShown())
            return;
        seen = true;
        std::printf("first_frame_ms %lld\nservers %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()),
                    static_cast<long long>(controller->allServers().size()));
        std::fflush(stdout);
        QTimer::singleShot(1000, &app, [&] {
            std::printf("rss_kib %ld\n", residentKiB());
            // A status update: the controller notifies, the shown properties are derived, the bindings run
            // and the next frame is drawn; all of it on this thread.
            std::vector<qint64> costs;
            std::vector<qint64> bindings;
            for (int i = 0; i < 30; ++i) {
                QElapsedTimer timer;
                timer.start();
                // An unknown id: the controller notifies as after a status event (the model
                // then rebuilds and compares its rows too, so this is an upper bound).
                controller->toggleCollapsed(QStringLiteral("status-probe"));
                bindings.push_back(timer.nsecsElapsed() / 1000);
                window->update();
                QEventLoop loop;
                QObject::connect(window, &QQuickWindow::afterFrameEnd, &loop, &QEventLoop::quit);
                QTimer::singleShot(500, &loop, &QEventLoop::quit);
                loop.exec();
                costs.push_back(timer.nsecsElapsed() / 1000);
            }
            std::sort(costs.begin(), costs.end());
            std::sort(bindings.begin(), bindings.end());
            std::printf("status_update_us %lld\nstatus_bindings_us %lld\n", static_cast<long long>(costs[costs.size() / 2]),
                        static_cast<long long>(bindings[bindings.size() / 2]));
            std::fflush(stdout);
            if (scrolling) {
                QQuickItem *list = findItem(window->contentItem(), QStringLiteral("serverList"));
                auto *view = list ? list->property("view").value<QQuickItem *>() : nullptr;
                if (!view) {
                    std::printf("no server list to scroll\n");
                    QCoreApplication::exit(1);
                    return;
                }
                for (int pass = 1; pass <= 2; ++pass) {
                    scrollToEnd(window, view);
                    std::printf("rss_after_scroll%d_kib %ld\n", pass, residentKiB());
                    std::fflush(stdout);
                }
            }
            QCoreApplication::exit(0);
        });
    });
    return QGuiApplication::exec();
}
