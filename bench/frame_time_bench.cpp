// Frame times of the dashboard, offscreen with the software renderer, on the controller with the
// quiet bench services:
// - open: 10,000 servers in 20 subscriptions (--servers per subscription); the dashboard is
//   pushed, then frames are drawn every 16 ms until its list shows rows and nothing is left
//   to create;
// - scroll: the list's contentY moved by --step pixels a frame from top to bottom;
// - ping: a pingAll over --ping servers whose answers come after 1–20 ms, frames every 16 ms.
// A frame's time is the main thread's work for it: for open and scroll the change and the
// drawing of the frame (polish, synchronisation, rendering, read back); for ping, and for the
// frames after the push, the events handled since the previous frame plus the drawing. Prints,
// per scenario, the number of frames and the median, 95th percentile and maximum in ms.

#include "bench_fixture.h"
#include "ui/controller_bridge.h"
#include "ui/server_list_model.h"
#include "ui/ui_setup.h"

#include <QAbstractEventDispatcher>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlIncubationController>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(ZeviPlugin)

namespace {

using namespace zevi;

constexpr char kScene[] = R"(
import QtQuick
import Zevi
ZeviApp {
    width: 1280
    height: 800
    home: null
    Component { id: dashboard; DashboardScreen { app: App } }
    function openDashboard() { return navigator.push(dashboard) }
    function closeDashboard() { navigator.pop(null) }
}
)";

QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

double milliseconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

void report(const char *scenario, std::vector<double> frames)
{
    if (frames.empty()) {
        std::printf("%-8s no frames\n", scenario);
        return;
    }
    std::sort(frames.begin(), frames.end());
    const auto at = [&frames](double fraction) { return frames[std::min(frames.size() - 1, size_t(fraction * double(frames.size())))]; };
    const size_t over = size_t(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms >= 16.0; }));
    std::printf("%-8s frames %6zu  median %6.2f ms  p95 %6.2f ms  max %6.2f ms  over16 %zu\n", scenario, frames.size(), at(0.5),
                at(0.95), frames.back(), over);
    std::fflush(stdout);
}

// The main thread's busy time while events are handled: from each wake-up to the next wait.
class BusyClock {
public:
    BusyClock()
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        m_clock.start();
        m_awake = m_clock.nsecsElapsed();
        m_onAwake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { m_awake = m_clock.nsecsElapsed(); });
        m_onBlock = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
            m_busy += m_clock.nsecsElapsed() - m_awake;
            m_awake = m_clock.nsecsElapsed();
        });
    }
    ~BusyClock()
    {
        QObject::disconnect(m_onAwake);
        QObject::disconnect(m_onBlock);
    }

    // Handles events until the next frame is due, 16 ms on; the time spent busy, in ns.
    qint64 handleUntilNextFrame()
    {
        QEventLoop wait;
        QTimer::singleShot(16, &wait, &QEventLoop::quit);
        m_busy = 0;
        m_awake = m_clock.nsecsElapsed();
        wait.exec();
        return m_busy + (m_clock.nsecsElapsed() - m_awake);
    }

private:
    QElapsedTimer m_clock;
    qint64 m_awake = 0;
    qint64 m_busy = 0;
    QMetaObject::Connection m_onAwake;
    QMetaObject::Connection m_onBlock;
};

void printFrames(const char *scenario, const std::vector<double> &frames)
{
    std::printf("%s:", scenario);
    for (const double ms : frames)
        std::printf(" %.1f", ms);
    std::printf(" ms\n");
}

// The window of the scene on `controller`, with its first (empty) frame drawn.
struct Window {
    explicit Window(AppController &controller) : bridge(&controller)
    {
        ControllerBridge::setInstance(&bridge);
        installUi(engine);
        engine.loadData(kScene);
        window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        if (window)
            window->grabWindow();
    }
    ~Window() { ControllerBridge::setInstance(nullptr); }

    // Pushes the dashboard and draws frames until its list shows rows and nothing is left to
    // create; each frame's time in ms, none when the list never showed.
    std::vector<double> open()
    {
        std::vector<double> frames;
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(window, "openDashboard");
        window->grabWindow();
        frames.push_back(milliseconds(timer.nsecsElapsed()));

        BusyClock clock;
        view = nullptr;
        QQmlIncubationController *incubation = engine.incubationController();
        for (int frame = 0; frame < 600; ++frame) {
            if (!view) {
                if (QQuickItem *list = findItem(window->contentItem(), QStringLiteral("serverList")))
                    view = list->property("view").value<QQuickItem *>();
            }
            const bool settled = view && view->property("count").toInt() > 0 && (!incubation || incubation->incubatingObjectCount() == 0);
            if (settled)
                return frames;
            const qint64 handled = clock.handleUntilNextFrame();
            timer.start();
            window->grabWindow();
            frames.push_back(milliseconds(handled + timer.nsecsElapsed()));
        }
        return {};
    }

    ControllerBridge bridge;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    QQuickItem *view = nullptr;
};

std::vector<double> scroll(Window &window, double step, bool verbose)
{
    std::vector<double> frames;
    QQuickItem *view = window.view;
    const double start = view->property("originY").toDouble() - view->property("topMargin").toDouble();
    for (double y = start;; y += step) {
        // The content grows as delegates of other heights come into view.
        const double end = view->property("originY").toDouble() + view->property("contentHeight").toDouble()
            + view->property("bottomMargin").toDouble() - view->height();
        if (y > end)
            break;
        QElapsedTimer timer;
        timer.start();
        view->setProperty("contentY", y);
        window.window->grabWindow();
        frames.push_back(milliseconds(timer.nsecsElapsed()));
        if (verbose && frames.back() >= 16.0)
            std::printf("slow frame at contentY %.0f: %.2f ms\n", y, frames.back());
    }
    return frames;
}

// Answers after 1–20 ms, one server in ten does not answer.
QCoro::Task<int> slowAnswer(QString host, int, std::chrono::milliseconds)
{
    const size_t hash = qHash(host);
    co_await QCoro::sleepFor(std::chrono::milliseconds(1 + hash % 20));
    co_return hash % 10 == 0 ? -1 : int(20 + hash % 300);
}

std::vector<double> pingAll(Window &window, AppController &controller)
{
    BusyClock clock;
    std::vector<double> frames;
    bool done = false;
    auto task = [](AppController &controller, bool &done) -> QCoro::Task<> {
        co_await controller.pingAll();
        done = true;
    }(controller, done);
    while (!done) {
        const qint64 handled = clock.handleUntilNextFrame();
        QElapsedTimer timer;
        timer.start();
        window.window->grabWindow();
        frames.push_back(milliseconds(handled + timer.nsecsElapsed()));
    }
    return frames;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption stepOption(QStringLiteral("step"), QStringLiteral("Scroll step in pixels per frame."),
                                        QStringLiteral("px"), QStringLiteral("60"));
    const QCommandLineOption pingOption(QStringLiteral("ping"), QStringLiteral("Servers of the pingAll run."),
                                        QStringLiteral("count"), QStringLiteral("1000"));
    const QCommandLineOption serversOption(QStringLiteral("servers"), QStringLiteral("Servers per subscription (20 subscriptions) for open and scroll."),
                                           QStringLiteral("count"), QStringLiteral("500"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Name the frames over 16 ms."));
    parser.addOptions({stepOption, pingOption, serversOption, verboseOption});
    parser.process(app);

    {
        const auto controller = bench::controllerWith(bench::manyServers(20, parser.value(serversOption).toInt()), &slowAnswer);
        Window window(*controller);
        if (!window.window)
            return 1;
        const std::vector<double> opened = window.open();
        if (opened.empty()) {
            std::fprintf(stderr, "the dashboard shows no server list\n");
            return 1;
        }
        if (parser.isSet(verboseOption))
            printFrames("open", opened);
        report("open", opened);
        if (parser.isSet(verboseOption)) {
            // Again, with the types loaded: what opening costs apart from the first time.
            QMetaObject::invokeMethod(window.window, "closeDashboard");
            window.window->grabWindow();
            printFrames("open again", window.open());
            QElapsedTimer timer;
            timer.start();
            ServerListModel model;
            model.setController(controller.get());
            std::printf("rows of the model: %.2f ms\n", milliseconds(timer.nsecsElapsed()));
        }
        report("scroll", scroll(window, parser.value(stepOption).toDouble(), parser.isSet(verboseOption)));
        controller->dispose();
    }
    {
        const int count = parser.value(pingOption).toInt();
        const auto controller = bench::controllerWith(bench::manyServers(std::max(1, count / 500), std::min(count, 500)), &slowAnswer);
        Window window(*controller);
        if (!window.window || window.open().empty())
            return 1;
        report("ping", pingAll(window, *controller));
        controller->dispose();
    }
    return 0;
}
