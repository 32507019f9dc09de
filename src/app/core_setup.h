#pragma once
// The core as the window sees it: whether one is found and where, the installation or update
// from inside zevi with its progress and cancel, the newest version on offer, and the mirror the
// user may set for the download. Results and failures go to the in-app banners.

#include "core/vpn/core_location.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zevi {

class CoreInstaller;
class NotificationService;

struct CoreSetupHooks {
    std::function<CoreLocation()> locate;
    // A connection is up or coming up: a new core takes effect only at the next connect.
    std::function<bool()> connectionActive;
    // After a successful installation, so that the version shown is the new core's.
    std::function<void()> installed;
    // See ControllerServices::newestCore.
    std::function<QCoro::Task<QString>(QString mirror)> newest;
    NotificationService *notifications = nullptr;
};

class CoreSetup : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString executable READ executable NOTIFY changed)
    Q_PROPERTY(QString source READ source NOTIFY changed)
    Q_PROPERTY(bool installing READ installing NOTIFY changed)
    // Numbers to QML as doubles: Qt 6.4's QML tools know no 64-bit integer type.
    Q_PROPERTY(double received READ received NOTIFY progressChanged)
    Q_PROPERTY(double total READ total NOTIFY progressChanged)
    Q_PROPERTY(QString newestVersion READ newestVersion NOTIFY changed)
    Q_PROPERTY(QString mirror READ mirror NOTIFY changed)
public:
    explicit CoreSetup(CoreSetupHooks hooks, QObject *parent = nullptr);
    ~CoreSetup() override;

    bool found() const { return m_location.found; }
    QString executable() const { return m_location.found ? m_location.executable : QString(); }
    QString source() const { return describe(m_location.source); }
    bool installing() const { return m_installer != nullptr; }
    qint64 received() const { return m_received; }
    qint64 total() const { return m_total; }
    QString newestVersion() const { return m_newestVersion; }
    // The stored base address for the download; empty: the official one.
    QString mirror() const;

    // Looks for the core again (a core put in place by hand is found without a restart).
    Q_INVOKABLE void refresh();
    // Installs or updates; the outcome is a banner. True when the new core is in place.
    QCoro::Task<bool> install();
    Q_INVOKABLE void startInstall() { install(); }
    Q_INVOKABLE void cancel();
    // Asks the release host for its newest version; never fails.
    Q_INVOKABLE void checkNewest();
    // Stores a mirror address (empty restores the official one); the Russian reason when it is
    // refused, empty when stored.
    Q_INVOKABLE QString setMirror(const QString &address);

signals:
    void changed();
    void progressChanged();

private:
    QCoro::Task<> findNewest();

    CoreSetupHooks m_hooks;
    CoreLocation m_location;
    CoreInstaller *m_installer = nullptr;  // a child, while one runs
    qint64 m_received = 0;
    qint64 m_total = -1;
    QString m_newestVersion;
};

// The preference key of the mirror address.
inline const QString kCoreMirrorKey = QStringLiteral("core_mirror");

}  // namespace zevi
