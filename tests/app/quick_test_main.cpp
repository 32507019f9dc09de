// Runs the QML test cases against the Zevi module the program uses.

#include "controller_driver.h"
#include "notification_driver.h"
#include "phone_network_driver.h"
#include "ui/ui_setup.h"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(ZeviPlugin)

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        zevi::installUi(*engine);
        qmlRegisterType<zevi::NotificationDriver>("ZeviTest", 1, 0, "NotificationDriver");
        qmlRegisterSingletonType<zevi::PhoneNetworkDriver>("ZeviTest", 1, 0, "PhoneNetwork",
                                                           [](QQmlEngine *, QJSEngine *) -> QObject * {
                                                               return new zevi::PhoneNetworkDriver;
                                                           });
        qmlRegisterType<zevi::test::ControllerDriver>("ZeviTest", 1, 0, "ControllerDriver");
    }
};

QUICK_TEST_MAIN_WITH_SETUP(zevi_quick_test, Setup)

#include "quick_test_main.moc"
