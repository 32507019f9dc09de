#pragma once
// The settings screens' view of the controller: the settings themselves (`settings`, typed, written
// property by property), the device's identifier and versions, the core's log and location.

#include "app/app_controller.h"
#include "ui/settings/user_settings.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace zevi {

class SettingsActions : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(zevi::AppController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(zevi::UserSettings *settings READ settings CONSTANT)
    Q_PROPERTY(QString hwid READ hwid NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString coreVersion READ coreVersion NOTIFY changed)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY changed)
    Q_PROPERTY(QString dnsName READ dnsName NOTIFY changed)
    Q_PROPERTY(QString pingHost READ pingHost NOTIFY changed)
    Q_PROPERTY(QVariantList dnsOptions READ dnsOptions CONSTANT)

public:
    explicit SettingsActions(QObject *parent = nullptr);

    AppController *controller() const { return m_controller; }
    void setController(AppController *controller);

    UserSettings *settings() const { return m_settings; }
    QString hwid() const { return m_hwid; }
    QString version() const { return m_version; }
    QString coreVersion() const { return m_coreVersion; }
    QString primaryTitle() const { return m_primaryTitle; }
    // The encrypted DNS preset's name, or "Свой".
    QString dnsName() const { return m_dnsName; }
    // The host latency checks ask.
    QString pingHost() const { return m_pingHost; }
    // [address, name] of each preset, then ["custom", "Свой адрес"].
    static QVariantList dnsOptions();

    // The core's output as last captured, and forgetting it.
    Q_INVOKABLE QString logs() const;
    Q_INVOKABLE void clearLogs();
    // executable, assetDir, found, geoFound (geoip.dat and geosite.dat are in assetDir): looked up afresh.
    Q_INVOKABLE QVariantMap coreLocation() const;
    Q_INVOKABLE void copyText(const QString &text) const;

    // The settings join this object's QML context, so that QML assigning a property they do not
    // have fails loudly instead of adding a JavaScript property nobody reads.
    void classBegin() override;
    void componentComplete() override {}

signals:
    void controllerChanged();
    void changed();

private:
    void recompute();

    QPointer<AppController> m_controller;
    QMetaObject::Connection m_listener;
    UserSettings *m_settings;
    QString m_hwid;
    QString m_version;
    QString m_coreVersion;
    QString m_primaryTitle;
    QString m_dnsName;
    QString m_pingHost;
};

}  // namespace zevi
