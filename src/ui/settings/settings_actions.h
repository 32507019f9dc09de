#pragma once
// The settings screens' view of the controller: the settings record as one map (keys and enum
// names as stored), the device's identifier and versions, and the ways a change is stored. `save`
// stores; `apply` stores and then rebuilds a running connection. The prompts' answers are checked
// here (settings_input.h), so a screen never stores what the rules refuse. Every operation is a
// task QML can `.then()` on: true once stored, false when refused or failed.

#include "app/app_controller.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>

#include <functional>

namespace zevi {

class SettingsActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zevi::AppController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(QVariantMap settings READ settings NOTIFY changed)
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

    const QVariantMap &settings() const { return m_settings; }
    QString hwid() const { return m_hwid; }
    QString version() const { return m_version; }
    QString coreVersion() const { return m_coreVersion; }
    QString primaryTitle() const { return m_primaryTitle; }
    QString dnsName() const;
    QString pingHost() const;
    // [address, name] of each preset, then ["custom", "Свой адрес"].
    static QVariantList dnsOptions();

    // `change` holds settings keys with their new values (enum values by name).
    Q_INVOKABLE QCoro::QmlTask save(const QVariantMap &change);
    Q_INVOKABLE QCoro::QmlTask apply(const QVariantMap &change);

    // Prompt answers, applied only when they pass their rule.
    Q_INVOKABLE QCoro::QmlTask applyMtu(const QString &answer);
    // `key` is "socksPort" or "httpPort".
    Q_INVOKABLE QCoro::QmlTask applyPort(const QString &key, const QString &answer);
    Q_INVOKABLE QCoro::QmlTask applyMuxConcurrency(const QString &answer);
    // `key` is "directRules", "proxyRules" or "blockRules".
    Q_INVOKABLE QCoro::QmlTask applyRules(const QString &key, const QString &answer);
    Q_INVOKABLE QCoro::QmlTask savePingUrl(const QString &answer);
    Q_INVOKABLE bool hwidAccepted(const QString &answer) const;

    // Switches with a side effect. Autostart and push delivery change first: when that fails the
    // switch stays as it was and an error banner says so.
    Q_INVOKABLE QCoro::QmlTask saveAutoBoot(bool on);
    Q_INVOKABLE QCoro::QmlTask savePush(bool on);
    Q_INVOKABLE QCoro::QmlTask saveStats(bool on);

    // The core's output as last captured, and forgetting it.
    Q_INVOKABLE QString logs() const;
    Q_INVOKABLE void clearLogs();
    // executable, assetDir, found, geoFound (geoip.dat and geosite.dat are in assetDir): looked up afresh.
    Q_INVOKABLE QVariantMap coreLocation() const;
    Q_INVOKABLE void copyText(const QString &text) const;

signals:
    void controllerChanged();
    void changed();

private:
    void recompute();
    // Runs the side effect, then saves `change`; when the side effect throws, saves nothing and
    // shows `failureText`.
    QCoro::QmlTask saveAfter(const std::function<void()> &sideEffect, const QString &failureText,
                             const QVariantMap &change);

    QPointer<AppController> m_controller;
    QMetaObject::Connection m_listener;
    QVariantMap m_settings;
    QString m_hwid;
    QString m_version;
    QString m_coreVersion;
    QString m_primaryTitle;
};

}  // namespace zevi
