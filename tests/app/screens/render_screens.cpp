// Renders the shell's states, light and dark, wide and narrow, as PNG files for review:
// <dir>/shell-<state>-<theme>-<width>.png. Fails when a state cannot be shown or draws nothing.

#include "controller_driver.h"
#include "core/notifications/notification_service.h"
#include "phone_network_driver.h"
#include "ui/ui_setup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <functional>
#include <set>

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

}  // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(outDir);

    zevi::NotificationService notifications;
    zevi::PhoneNetworkDriver network;
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    zevi::installUi(engine);
    engine.setInitialProperties({{QStringLiteral("notifications"), QVariant::fromValue<QObject *>(&notifications)}});
    zevi::test::ControllerDriver driver;
    driver.start(QStringLiteral("demo"));
    engine.load(QUrl::fromLocalFile(QStringLiteral(ZEVI_SCREEN_SCENE)));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;

    window->setProperty("driver", QVariant::fromValue<QObject *>(&driver));
    const auto call = [window](const char *method) { QMetaObject::invokeMethod(window, method); };
    struct State {
        QString name;
        std::function<void()> show;
    };
    const State states[] = {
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
    };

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
                const QString file = QStringLiteral("%1/shell-%2-%3-%4.png").arg(outDir, state.name, QString::fromLatin1(theme)).arg(width);
                if (image.isNull() || !hasContent(image) || !image.save(file)) {
                    qWarning("cannot render %s", qPrintable(file));
                    ++failures;
                }
                notifications.hide();
                QTest::keyClick(window, Qt::Key_Escape);
                settle(350);
            }
        }
    }
    notifications.dispose();
    return failures == 0 ? 0 : 1;
}
