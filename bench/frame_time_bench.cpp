// Frame times of the dashboard, offscreen with the software renderer, on the controller with the
// quiet bench services:
// - open: 10,000 servers in 20 subscriptions (--servers per subscription); the dashboard is
//   shown the way the root screen shows it, then a frame is drawn every 16 ms until its list
//   shows rows and nothing is left to make;
// - scroll: the list's contentY moved by --step pixels a frame from top to bottom;
// - ping: a pingAll over --ping servers whose answers come after 1–20 ms, a frame every 16 ms.
// The bench alone draws frames (the window is not shown). A frame's time is the main thread's
// work for it: the change that starts it (showing the dashboard, moving contentY) or, while
// frames follow each other every 16 ms, the processor time of everything the main thread did
// since the previous frame; plus drawing the frame (polish, synchronisation, rendering; the copy
// grabWindow() makes of the picture is left out, a frame on screen does not make it). Prints,
// per scenario, the number of frames and the median, 95th percentile and maximum in ms.

#include "bench_fixture.h"
#include "ui/app_bridge.h"
#include "ui/servers/server_list_model.h"
#include "ui/ui_setup.h"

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
#include <ctime>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(ZeviPlugin)

namespace {

using namespace zevi;

constexpr char kScene[] = R"(
import QtQuick
import Zevi
ZeviApp {
    id: scene
    width: 1280
    height: 800
    // Frames are drawn by the bench alone, one every 16 ms.
    visible: false
    property Loader content: null
    // As the root screen shows the dashboard once the controller is ready.
    home: Component {
        Loader {
            id: content
            active: false
            sourceComponent: DashboardScreen {}
            Component.onCompleted: scene.content = content
        }
    }
    function openDashboard() { content.active = true }
    function closeDashboard() { content.active = false }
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

// The main thread's processor time in ns: the work it did, not the time it waited.
qint64 threadWork()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Frames due every 16 ms from the first, as a display asks for them; a late frame moves the
// next ones on.
class FramePacer {
public:
    FramePacer() { m_clock.start(); }

    // Handles events until the next frame is due; the main thread's work meanwhile, in ns.
    qint64 handleUntilNextFrame()
    {
        m_due = std::max(m_due + 16, m_clock.elapsed());
        QEventLoop wait;
        QTimer::singleShot(int(std::max<qint64>(0, m_due - m_clock.elapsed())), Qt::PreciseTimer, &wait, &QEventLoop::quit);
        const qint64 before = threadWork();
        wait.exec();
        return threadWork() - before;
    }

private:
    QElapsedTimer m_clock;
    qint64 m_due = 0;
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
        App::setInstance(&bridge);
        installUi(engine);
        engine.loadData(kScene);
        window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        if (window)
            window->grabWindow();
    }
    ~Window() { App::setInstance(nullptr); }

    // Draws a frame: polish, synchronisation and rendering, in ns. grabWindow() then copies the
    // picture out, which a frame on screen does not do, so that copy is left out.
    qint64 drawFrame()
    {
        QElapsedTimer clock;
        clock.start();
        qint64 rendered = -1;
        const auto onRendered = QObject::connect(window, &QQuickWindow::afterRendering, window, [&] { rendered = clock.nsecsElapsed(); }, Qt::DirectConnection);
        window->grabWindow();
        QObject::disconnect(onRendered);
        return rendered >= 0 ? rendered : clock.nsecsElapsed();
    }

    // Shows the dashboard and draws frames until its list shows rows and nothing is left to
    // make; each frame's time in ms, none when the list never showed.
    std::vector<double> open()
    {
        std::vector<double> frames;
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(window, "openDashboard");
        const qint64 shown = timer.nsecsElapsed();
        frames.push_back(milliseconds(shown + drawFrame()));

        FramePacer pacer;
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
            const qint64 handled = pacer.handleUntilNextFrame();
            const qint64 drawn = drawFrame();
            frames.push_back(milliseconds(handled + drawn));
        }
        return {};
    }

    App bridge;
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
        const qint64 moved = timer.nsecsElapsed();
        frames.push_back(milliseconds(moved + window.drawFrame()));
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
    FramePacer pacer;
    std::vector<double> frames;
    bool done = false;
    auto task = [](AppController &controller, bool &done) -> QCoro::Task<> {
        co_await controller.pingAll();
        done = true;
    }(controller, done);
    while (!done) {
        const qint64 handled = pacer.handleUntilNextFrame();
        const qint64 drawn = window.drawFrame();
        frames.push_back(milliseconds(handled + drawn));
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
