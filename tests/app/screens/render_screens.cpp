// Renders the shell's and the dashboard's states, light and dark, wide and narrow, as PNG files
// for review: <dir>/<screen>-<state>-<theme>-<width>.png. Fails when a state cannot be shown or
// draws nothing.

#include "controller_driver.h"
#include "core/notifications/notification_service.h"
#include "phone_network_driver.h"
#include "ui/app_bridge.h"
#include "ui/shell/image_providers.h"
#include "ui/ui_setup.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <functional>
#include <set>
#include <vector>

Q_IMPORT_QML_PLUGIN(ZeviPlugin)

namespace {

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A picture of one colour means nothing was drawn.
bool hasContent(const QImage &image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    return colours.size() > 8;
}

struct State {
    QString name;
    std::function<void()> show;
};

// Every state in both themes and both widths; the number of pictures that failed.
int renderAll(QQuickWindow *window, const QString &outDir, const QString &screen, const std::vector<State> &states,
              const std::function<void()> &clear)
{
    int failures = 0;
    for (const char *theme : {"light", "dark"}) {
        window->setProperty("themeSetting", QString::fromLatin1(theme));
        for (const int width : {1280, 480}) {
            window->resize(width, 800);
            settle(300);
            for (const State &state : states) {
                state.show();
                settle(450);
                const QImage image = window->grabWindow();
                const QString file = QStringLiteral("%1/%2-%3-%4-%5.png")
                                         .arg(outDir, screen, state.name, QString::fromLatin1(theme))
                                         .arg(width);
                if (image.isNull() || !hasContent(image) || !image.save(file)) {
                    qWarning("cannot render %s", qPrintable(file));
                    ++failures;
                }
                clear();
                QTest::keyClick(window, Qt::Key_Escape);
                settle(350);
            }
        }
    }
    return failures;
}

QQuickWindow *load(QQmlApplicationEngine &engine, const char *scene)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    zevi::installUi(engine);
    engine.load(QUrl::fromLocalFile(QString::fromUtf8(scene)));
    if (engine.rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow *>(engine.rootObjects().constLast());
}

// Everything a request gets back, read until the server closes.
QByteArray fetch(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    QByteArray answer;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// The pages a phone sees, drawn at a phone's width by a real browser engine (wkhtmltoimage,
// installed by scripts/setup), as phone-<page>.png; the number of pictures that failed.
int renderPhonePages(const QString &outDir)
{
    const QString browser = QStandardPaths::findExecutable(QStringLiteral("wkhtmltoimage"));
    if (browser.isEmpty()) {
        qWarning("cannot render the phone's pages: wkhtmltoimage is missing (scripts/setup installs it)");
        return 1;
    }
    zevi::PhoneNetworkDriver network;
    zevi::PhoneImportServer server;
    server._start();
    const QString page = QStringLiteral("http://127.0.0.1:%1/%2").arg(server.port()).arg(server.token());
    // `source` is the page's address or a saved page; `post` the link to send to it.
    const auto shoot = [&](const char *name, const QString &source, const QString &post = QString()) {
        const QString file = QStringLiteral("%1/phone-%2.png").arg(outDir, QString::fromLatin1(name));
        QStringList arguments{QStringLiteral("--quiet"), QStringLiteral("--width"), QStringLiteral("390"),
                              QStringLiteral("--height"), QStringLiteral("760")};
        if (!post.isNull())
            arguments << QStringLiteral("--post") << QStringLiteral("link") << post;
        arguments << source << file;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        QFile::remove(file);
        process.start(browser, arguments);
        loop.exec();
        // An error status ends the tool with 1 after it has drawn the page.
        const QImage image(file);
        if (process.state() != QProcess::NotRunning || image.isNull() || !hasContent(image)) {
            qWarning("cannot render %s", qPrintable(file));
            process.kill();
            process.waitForFinished();
            return 1;
        }
        return 0;
    };
    const QString link = QStringLiteral("https://panel.example-vpn.com/api/sub/8f3a9c2e71d04b6a");
    int failures = shoot("form", page);
    failures += shoot("sent", page, link);
    failures += shoot("already-waiting", page, link);
    server.declineLink();
    failures += shoot("stale", page, link);
    failures += shoot("too-long", page, QString(70000, QLatin1Char('a')));
    // Broken escapes cannot be sent through a browser's form: the page is fetched by hand.
    const QByteArray body = "link=%E2%82";
    QTemporaryDir saved;
    const QString unreadable = saved.filePath(QStringLiteral("unreadable.html"));
    QFile out(unreadable);
    out.open(QIODevice::WriteOnly);
    out.write(fetch(server.port(), "GET /" + server.token().toLatin1() + " HTTP/1.1\r\nHost: x\r\n\r\n").isEmpty()
                  ? QByteArray()
                  : fetch(server.port(), "POST /" + server.token().toLatin1() + " HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                             + QByteArray::number(body.size()) + "\r\n\r\n" + body));
    out.close();
    failures += shoot("unreadable", unreadable);
    return failures;
}

// Every line icon the window uses at the 19 px of its buttons, on a 1× and a 2× screen, light
// on dark and dark on light: icons-1x.png and icons-2x.png. The number of pictures that failed.
int renderIconSheets(const QString &outDir)
{
    const QStringList names = QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    if (names.isEmpty()) {
        qWarning("cannot render the icons: none in the resources");
        return 1;
    }
    zevi::IconImageProvider icons;
    int failures = 0;
    for (const int scale : {1, 2}) {
        const int cell = 32 * scale;
        const int pixels = 19 * scale;
        QImage sheet(cell * int(names.size()), cell * 2, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&sheet);
        painter.fillRect(0, 0, sheet.width(), cell, QColor(QStringLiteral("#F7F6F3")));
        painter.fillRect(0, cell, sheet.width(), cell, QColor(QStringLiteral("#0B0B0C")));
        for (int i = 0; i < names.size(); ++i) {
            const QString name = names[i].chopped(4);
            const int offset = (cell - pixels) / 2;
            painter.drawImage(i * cell + offset, offset, icons.requestImage(name + QStringLiteral("/191816"), nullptr, QSize(pixels, pixels)));
            painter.drawImage(i * cell + offset, cell + offset,
                              icons.requestImage(name + QStringLiteral("/F4F3F0"), nullptr, QSize(pixels, pixels)));
        }
        painter.end();
        const QString file = QStringLiteral("%1/icons-%2x.png").arg(outDir).arg(scale);
        if (!hasContent(sheet) || !sheet.save(file)) {
            qWarning("cannot render %s", qPrintable(file));
            ++failures;
        }
    }
    return failures;
}

}  // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(outDir);

    zevi::NotificationService notifications;
    int failures = 0;
    {
        QQmlApplicationEngine engine;
        engine.setInitialProperties({{QStringLiteral("notifications"), QVariant::fromValue<QObject *>(&notifications)}});
        zevi::PhoneNetworkDriver network;
        zevi::test::ControllerDriver driver;
        driver.start(QStringLiteral("demo"));
        QQuickWindow *window = load(engine, ZEVI_SCREEN_SCENE);
        if (!window)
            return 1;
        window->setProperty("driver", QVariant::fromValue<QObject *>(&driver));
        const auto call = [window](const char *method) { QMetaObject::invokeMethod(window, method); };
        const std::vector<State> states = {
            {QStringLiteral("controls"), [] {}},
            {QStringLiteral("banner-success"), [&] { notifications.success(QStringLiteral("Подписка «Мой VPN» обновлена")); }},
            {QStringLiteral("banner-warning"),
             [&] { notifications.warning(QStringLiteral("Сервер не ответил, подключаемся к «Германия, Франкфурт»")); }},
            {QStringLiteral("banner-error"),
             [&] {
                 notifications.error(QStringLiteral("Не удалось загрузить подписку: сервер панели не отвечает. Проверьте "
                                                    "подключение к интернету."),
                                     QStringLiteral("Повторить"), [] {});
             }},
            {QStringLiteral("confirm"), [&] { call("showConfirm"); }},
            {QStringLiteral("asktext"), [&] { call("showAskText"); }},
            {QStringLiteral("asktext-empty"), [&] { call("showAskTextEmpty"); }},
            {QStringLiteral("pickoption"), [&] { call("showPickOption"); }},
            {QStringLiteral("servers"), [&] { call("showServers"); }},
            {QStringLiteral("servers-refreshing"), [&] { call("showServersRefreshing"); }},
            {QStringLiteral("server-details"), [&] { call("showServerDetails"); }},
            {QStringLiteral("profile"), [&] { call("showProfile"); }},
            {QStringLiteral("editor"), [&] { call("showEditor"); }},
            {QStringLiteral("editor-reality"), [&] { call("showEditorScrolled"); }},
            {QStringLiteral("banner-over-sheet"),
             [&] {
                 call("showPickOption");
                 settle(300);
                 notifications.success(QStringLiteral("Ссылка скопирована"));
             }},
            {QStringLiteral("remote-import"), [&] { network.setOnline(true); call("showRemoteImport"); }},
            {QStringLiteral("remote-import-offline"), [&] { network.setOnline(false); call("showRemoteImport"); }},
            {QStringLiteral("remote-import-waiting"), [&] { network.setOnline(true); call("showRemoteImportWaiting"); }},
            {QStringLiteral("remote-import-expired"), [&] { network.setOnline(true); call("showRemoteImportExpired"); }},
        };
        failures += renderAll(window, outDir, QStringLiteral("shell"), states, [&] { notifications.hide(); });

        const auto settingsPage = [window](const char *name, QVariantMap change = {}) {
            return [window, name, change] {
                QMetaObject::invokeMethod(window, "showSettingsPage", Q_ARG(QVariant, QString::fromLatin1(name)),
                                          Q_ARG(QVariant, change));
            };
        };
        const std::vector<State> settingsStates = {
            {QStringLiteral("main"), [window] { QMetaObject::invokeMethod(window, "showSettings", Q_ARG(QVariant, false)); }},
            {QStringLiteral("main-end"), [window] { QMetaObject::invokeMethod(window, "showSettings", Q_ARG(QVariant, true)); }},
            {QStringLiteral("connection"), settingsPage("SettingsConnectionPage")},
            {QStringLiteral("routing"), settingsPage("SettingsRoutingPage", {{QStringLiteral("directRules"),
                                                                               QStringList{QStringLiteral("example.com")}}})},
            {QStringLiteral("bypass"), settingsPage("SettingsBypassPage", {{QStringLiteral("fragment"), true},
                                                                             {QStringLiteral("mux"), true}})},
            {QStringLiteral("dns"), settingsPage("SettingsDnsPage")},
            {QStringLiteral("ping"), settingsPage("SettingsPingPage")},
            {QStringLiteral("subscriptions"), settingsPage("SettingsSubscriptionsPage")},
            {QStringLiteral("proxy"), settingsPage("SettingsProxyPage")},
            {QStringLiteral("diagnostics"), settingsPage("SettingsDiagnosticsPage")},
            {QStringLiteral("logs-empty"), [&driver, settingsPage] {
                 driver.setLog(QString());
                 settingsPage("LogsScreen")();
             }},
            {QStringLiteral("logs"), [&driver, settingsPage] {
                 QStringList lines;
                 for (int i = 0; i < 60; ++i)
                     lines.append(QStringLiteral("2026/12/16 18:%1:05.%2 [Warning] [%3] app/proxyman/outbound: failed to "
                                                 "process outbound traffic > proxy/trojan: connection ends > io: read/write "
                                                 "on closed pipe")
                                      .arg(10 + i / 6, 2, 10, QLatin1Char('0'))
                                      .arg(100 + i * 7)
                                      .arg(3141592 + i * 97));
                 driver.setLog(lines.join(QLatin1Char('\n')));
                 settingsPage("LogsScreen")();
             }},
        };
        failures += renderAll(window, outDir, QStringLiteral("settings"), settingsStates, [&] {
            notifications.hide();
            QMetaObject::invokeMethod(window, "popAll");
        });
    }
    {
        // Outlive the engine: the list holds its controller.
        zevi::test::ControllerDriver driver;
        zevi::test::ControllerDriver emptyDriver;
        zevi::test::ControllerDriver errorDriver;
        driver.start(QStringLiteral("demo"));
        emptyDriver.start(QStringLiteral("empty"));
        errorDriver.start(QStringLiteral("demo"));
        // The screens read the controller from App, as in the program; the scene hands it each
        // state's controller, already started, so the root screen has none to start or to ask.
        zevi::App shown(nullptr);
        zevi::App::setInstance(&shown);
        QQmlApplicationEngine engine;
        QQuickWindow *window = load(engine, ZEVI_DASHBOARD_SCENE);
        if (!window)
            return 1;
        window->setProperty("driver", QVariant::fromValue<QObject *>(&driver));
        window->setProperty("emptyDriver", QVariant::fromValue<QObject *>(&emptyDriver));
        window->setProperty("errorDriver", QVariant::fromValue<QObject *>(&errorDriver));
        const auto state = [window](const char *name, const char *method) {
            return State{QString::fromLatin1(name), [window, method] { QMetaObject::invokeMethod(window, method); }};
        };
        const State tooltip{QStringLiteral("tooltip"), [window] {
                                QVariant centre;
                                QMetaObject::invokeMethod(window, "addButtonCentre", Q_RETURN_ARG(QVariant, centre));
                                settle(300);
                                QTest::mouseMove(window, centre.toPointF().toPoint());
                                settle(900);
                            }};
        failures += renderAll(window, outDir, QStringLiteral("dashboard"),
                              {state("empty", "showEmpty"), state("idle", "showIdle"),
                               state("connecting", "showConnecting"), state("connected", "showConnected"),
                               state("manual-proxy", "showManualProxy"), state("error", "showError"),
                               state("no-core", "showNoCore"), state("servers-arrive", "showServersArrive"),
                               state("focus-ring", "showFocusRing"), tooltip},
                              [window] { QTest::mouseMove(window, QPoint(1, 1)); });
        // The start-up questions ignore Escape, so each is closed before the next.
        failures += renderAll(window, outDir, QStringLiteral("startup"),
                              {state("consent", "showConsent"), state("stats", "showStatsNotice"),
                               state("update-offer", "showUpdateOffer")},
                              [window] { QMetaObject::invokeMethod(window, "closeDialog"); });
    }
    {
        QQmlApplicationEngine engine;
        engine.setInitialProperties({{QStringLiteral("notifications"), QVariant::fromValue<QObject *>(&notifications)}});
        // One controller per state of the maker's document; the dialogs show a connected VPN.
        zevi::test::ControllerDriver update, required, announcement, warning;
        update.offerRelease(QStringLiteral("1.7.0"), QString(), QStringLiteral("Быстрее подключается и меньше тратит батарею"));
        required.offerRelease(QStringLiteral("1.8.0"), QStringLiteral("1.7.0"), QString());
        announcement.announce(QStringLiteral("a1"), QStringLiteral("В субботу с 10:00 до 12:00 плановые работы на серверах в Германии"), false);
        warning.announce(QStringLiteral("a2"), QStringLiteral("Серверы в Нидерландах временно недоступны"), true);
        for (zevi::test::ControllerDriver *driver : {&update, &required, &announcement, &warning})
            driver->start(QStringLiteral("demo"));
        update.publish(QStringLiteral("connected"));
        required.publish(QStringLiteral("connected"));
        const QString scene = QFileInfo(QString::fromUtf8(ZEVI_SCREEN_SCENE)).dir().filePath(QStringLiteral("AddingScene.qml"));
        QQuickWindow *window = load(engine, scene.toUtf8().constData());
        if (!window)
            return 1;
        window->setProperty("drivers", QVariantMap{{QStringLiteral("update"), QVariant::fromValue<QObject *>(&update)},
                                                   {QStringLiteral("required"), QVariant::fromValue<QObject *>(&required)},
                                                   {QStringLiteral("announcement"), QVariant::fromValue<QObject *>(&announcement)},
                                                   {QStringLiteral("warning"), QVariant::fromValue<QObject *>(&warning)}});
        const auto state = [window](const char *name, const char *method) {
            return State{QString::fromLatin1(name), [window, method] { QMetaObject::invokeMethod(window, method); }};
        };
        failures += renderAll(window, outDir, QStringLiteral("adding"),
                              {state("sheet", "showSheet"), state("sheet-busy", "showSheetBusy"),
                               state("sheet-error", "showSheetError"), state("manual", "showManual"),
                               state("manual-error", "showManualError"), state("update-dialog", "showUpdate"),
                               state("update-dialog-required", "showRequired"), state("cards-update", "showCardsUpdate"),
                               state("cards-required", "showCardsRequired"),
                               state("cards-announcement", "showCardsAnnouncement"),
                               state("cards-warning", "showCardsWarning")},
                              [window] { QMetaObject::invokeMethod(window, "clear"); });
    }
    failures += renderPhonePages(outDir);
    failures += renderIconSheets(outDir);
    notifications.dispose();
    return failures == 0 ? 0 : 1;
}
