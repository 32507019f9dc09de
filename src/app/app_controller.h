#pragma once
// The one object that holds the application's state and carries out every use case: start-up,
// connecting, latency probes, subscriptions and the maker's remote services. Screens and the
// command-line tool read it, call its operations and redraw on changed(), which follows every
// change of state. All of it lives on the thread that owns the object.

#include "app/controller_services.h"
#include "app/core_setup.h"
#include "core/notifications/notification_service.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zevi {

// The sample at the middle (the upper one of two) of the non-negative samples; -1 when none.
int medianPing(std::vector<int> samples);

class AppController : public QObject {
    Q_OBJECT
    // What the screens show, each with its own signal: publish() derives them from changed() in
    // one place, so a latency or a second's traffic re-evaluates only the bindings that read it.
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool pinging READ pinging NOTIFY pingingChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY connectingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
    // The connection's figures change together, once a second while connected.
    Q_PROPERTY(double since READ since NOTIFY trafficChanged)
    Q_PROPERTY(double upSpeed READ upSpeed NOTIFY trafficChanged)
    Q_PROPERTY(double downSpeed READ downSpeed NOTIFY trafficChanged)
    Q_PROPERTY(double upTotal READ upTotal NOTIFY trafficChanged)
    Q_PROPERTY(double downTotal READ downTotal NOTIFY trafficChanged)
    // No subscription holds a server.
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    Q_PROPERTY(QString selectedId READ selectedIdText NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY selectionChanged)
    // While connected as a proxy only and the desktop's proxy could not be set: what to set by hand.
    Q_PROPERTY(QString manualProxyHint READ manualProxyHint NOTIFY manualProxyHintChanged)
    // "dark", "light" or "system".
    Q_PROPERTY(QString theme READ themeName NOTIFY themeChanged)
    Q_PROPERTY(QString coreVersion READ coreVersion NOTIFY coreVersionChanged)
    Q_PROPERTY(bool isDesktop READ isDesktop CONSTANT)
    Q_PROPERTY(zevi::NotificationService *notifications READ notificationService CONSTANT)
    Q_PROPERTY(zevi::CoreSetup *core READ coreSetup CONSTANT)
    Q_PROPERTY(bool systemdMissing READ systemdMissing NOTIFY systemdMissingChanged)

public:
    static constexpr int kUpdateCheckSeconds = 900;
    static constexpr int kTcpTimeoutMs = 3000;
    static constexpr qint64 kRemoteSpacingMs = 30 * 60 * 1000;
    static constexpr qint64 kOptionalPromptSpacingMs = 259200000;  // 3 days
    // The longest one latency probe may take: the real-delay request's deadline (three TCP
    // attempts take at most 9 s). The launch connection waits no longer for the launch probes.
    static constexpr int kLaunchProbeWaitMs = 10000;

    explicit AppController(ControllerServices services, QObject *parent = nullptr);
    ~AppController() override;

    // The controller on the real backend, files, network and clock.
    static std::unique_ptr<AppController> createDefault(QObject *parent = nullptr);

    // Set by the root screen; nothing set means "do not ask".
    std::function<QCoro::Task<bool>()> askConsent;
    std::function<QCoro::Task<bool>()> askStats;

    // --- start-up and state
    QCoro::Task<> init();
    // The first half of init: the stored state, the device and the status listener, then ready.
    // What the command-line tool runs; the window's start-up goes on from there.
    QCoro::Task<> load();
    QCoro::Task<> reloadFromStorage();
    void dispose();

    bool ready() const { return m_ready; }
    bool busy() const { return m_busy; }
    bool pinging() const { return m_pinging; }
    bool connecting() const { return m_connecting; }
    const std::optional<QString> &error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    const VpnStatus &status() const { return m_status; }
    QString stateName() const { return toString(m_status.state); }
    double since() const { return double(m_status.since); }
    double upSpeed() const { return double(m_status.upSpeed); }
    double downSpeed() const { return double(m_status.downSpeed); }
    double upTotal() const { return double(m_status.upTotal); }
    double downTotal() const { return double(m_status.downTotal); }
    bool empty() const { return m_shown.empty; }
    QString selectedName() const { return m_shown.selectedName; }
    QString manualProxyHint() const { return m_shown.manualProxyHint; }
    QString themeName() const;
    const AppSettings &settings() const { return m_settings; }
    const std::vector<Subscription> &subscriptions() const { return m_subscriptions; }
    const std::optional<QString> &selectedId() const { return m_selectedId; }
    QString selectedIdText() const { return m_selectedId.value_or(QString()); }
    const QHash<QString, int> &pings() const { return m_pings; }
    const QSet<QString> &measuring() const { return m_measuring; }
    // Counts the changes other than latencies and measuring marks: a listener that has seen this
    // value may skip a changed() that follows latencyChanged().
    quint64 revision() const { return m_revision; }
    // The same without the connection status (every second while connected), for listeners that
    // do not show it.
    quint64 listRevision() const { return m_listRevision; }
    const QSet<QString> &collapsed() const { return m_collapsed; }
    QString coreVersion() const { return m_coreVersion; }
    const DeviceMap &device() const { return m_device; }
    const RemoteConfig &remote() const { return m_remote; }
    NotificationService &notifications() { return *m_notifications; }
    NotificationService *notificationService() { return m_notifications; }

    // --- lookups. Pointers point into subscriptions() and are valid until the next change.
    std::vector<Server> allServers() const;
    std::optional<Server> selected() const;
    // The subscription holding this very object (an element of subscriptions()).
    const Subscription *subscriptionOf(const Server &server) const;
    std::optional<ProviderParams> paramsOf(const Server &server) const;
    const Subscription *primarySubscription() const;
    bool settingsHidden(const Subscription &subscription) const;
    bool isDesktop() const { return true; }

    // `subscriptionId`: the subscription the server was chosen in, where the same server sits in
    // several (its routing applies). Kept in memory only.
    QCoro::Task<> select(Server server, std::optional<QString> subscriptionId = std::nullopt);
    Q_INVOKABLE void toggleCollapsed(const QString &subscriptionId);
    QCoro::Task<> saveSettings(std::function<void(AppSettings &)> change);

    // --- connection
    QCoro::Task<> connect(std::optional<Server> server = std::nullopt);
    QCoro::Task<> disconnect();
    QCoro::Task<> toggle();
    QCoro::Task<> reconnectIfNeeded();
    // For the program's quit: the core ends and the desktop's proxy is restored.
    QCoro::Task<> stopBackend();
    bool systemProxyApplied() const { return m_services.backend->systemProxyApplied(); }
    // The backend's own Russian texts pass; the core's English ones become a short sentence.
    static QString friendly(const std::optional<QString> &text);

    // --- probing
    QCoro::Task<> pingOne(Server server, bool announce = false);
    QCoro::Task<> pingAll();
    QCoro::Task<> pingAllWithNotice();

    // --- subscriptions. importAny fails with SubscriptionException or DeepLinkException.
    QCoro::Task<bool> importAny(QString text);
    QCoro::Task<> handleLink(QString text);
    // Fails with the download's SubscriptionException. The subscription is found by its id.
    QCoro::Task<> updateSubscription(Subscription subscription);
    QCoro::Task<> updateWithNotice(Subscription subscription);
    QCoro::Task<> refreshAll();
    QCoro::Task<> updateAllIfNeeded();
    // `server` must be an element of subscriptions(); only the manual collection's servers go.
    QCoro::Task<> removeServer(const Server &server);
    QCoro::Task<> removeSubscription(QString subscriptionId);
    QCoro::Task<> saveServerEdit(QString subscriptionId, Server server, Json outbound, QString name);
    QCoro::Task<> resetServerEdit(QString subscriptionId, Server server);

    // --- remote services
    QCoro::Task<> refreshRemote();
    std::optional<RemoteRelease> release() const;
    QString currentVersion() const;
    bool updateRequired() const;
    std::optional<RemoteRelease> availableUpdate() const;
    bool inRollout(const RemoteRelease &release) const;
    bool shouldPromptUpdate() const;
    QCoro::Task<> markUpdatePrompted(QString version);
    QCoro::Task<> dismissUpdate(QString version);
    QString updateUrl(const RemoteRelease &release) const;
    std::optional<RemoteAnnouncement> visibleAnnouncement() const;
    QCoro::Task<> dismissAnnouncement(QString id);
    QCoro::Task<> syncTelemetry();
    QString hwid() const;
    DeviceHeaders headers() const;

    // --- what the settings screens reach of the backend and the maker's services
    QString logs() const { return m_services.backend->logs(); }
    void clearLogs() { m_services.backend->clearLogs(); }
    // Throws FileError.
    void setAutoBoot(bool on) { m_services.backend->setAutoBoot(on); }
    CoreLocation coreLocation() const { return m_services.backend->coreLocation(); }
    // The core's installation and updates from inside zevi.
    CoreSetup *coreSetup() const { return m_core; }
    // The background timer could not be set up because there is no systemd to ask.
    bool systemdMissing() const { return m_timerState == BackgroundTimerState::noSystemd; }
    // Throws FileError.
    void setPushEnabled(bool on) { m_services.remote->setPushEnabled(on); }

signals:
    void changed();
    // One server's latency or measuring mark changed; changed() follows, with revision() as it was.
    void latencyChanged(const QString &serverId);
    // Follow changed() when revision() moved: anything but a latency changed.
    void revised();
    // Follows revised() when listRevision() moved: the subscriptions, selection or settings.
    void listRevised();
    void readyChanged();
    void busyChanged();
    void pingingChanged();
    void connectingChanged();
    void errorChanged();
    void stateChanged();
    void trafficChanged();
    void emptyChanged();
    void selectionChanged();
    void manualProxyHintChanged();
    void themeChanged();
    void coreVersionChanged();
    void systemdMissingChanged();
    void alreadyAddedEvents(const zevi::Subscription &subscription);
    void manualEntryRequests();
    void releaseEvents(const zevi::RemoteRelease &release);

private:
    // What the screens show, as last announced.
    struct Shown {
        bool ready = false;
        bool busy = false;
        bool pinging = false;
        bool connecting = false;
        QString error;
        VpnState state = VpnState::idle;
        VpnStatus traffic;
        bool empty = true;
        QString selectedId;
        QString selectedName;
        QString manualProxyHint;
        ThemeSetting theme = ThemeSetting::dark;
        QString coreVersion;
        bool systemdMissing = false;
    };

    void notify();
    void notifyLatency(const QString &serverId);
    void notifyStatus();
    // The one place the finer signals come from: revised(), listRevised() and each shown
    // property's own signal, for what differs from the last announcement.
    void publish(bool listTouched);
    // Busy until the returned guard is gone, whether the work ends well or throws; listeners hear
    // of both edges.
    [[nodiscard]] auto markBusy()
    {
        m_busy = true;
        notify();
        return qScopeGuard([self = QPointer(this)] {
            if (self) {
                self->m_busy = false;
                self->notify();
            }
        });
    }
    void onStatus(const VpnStatus &status);
    QCoro::Task<> save();
    QCoro::Task<> saveDeviceHeaders();
    QCoro::Task<> reloadCoreVersion();
    QCoro::Task<> syncBackgroundTimer();
    // The remote configuration and its recognised providers, in use from now on.
    void takeRemote(RemoteConfig config);

    bool isPremium(const Subscription &subscription) const;
    bool premiumFlag(const QString &name) const;
    // The subscription a server copy was chosen from; see select().
    const Subscription *ownerOf(const Server &server) const;
    std::optional<SubRouting> routingOf(const Server &server) const;
    bool hasServer(const std::optional<QString> &id) const;
    Subscription *findSubscription(const QString &id);

    // `measured`: the latencies are fresh, so choosing the fastest needs no probes of its own.
    QCoro::Task<> connectWith(std::optional<Server> given, bool measured);
    QCoro::Task<> connectAtLaunch();
    std::vector<VpnFallback> fallbacksFor(const Server &server) const;
    VpnProfile profileFor(const Server &server) const;
    // One attempt of connect(); gives way before the backend is started when a newer server was
    // asked for or the user disconnected meanwhile.
    QCoro::Task<> connectOnce(std::optional<Server> given, bool measured);
    QCoro::Task<> verifyConnection();

    QCoro::Task<> measure(Server server);
    QCoro::Task<> pingWorker(std::shared_ptr<std::vector<Server>> queue);
    QCoro::Task<int> tcpPing(Server server);
    QCoro::Task<int> realPing(Server server);
    QCoro::Task<std::optional<Server>> best(bool measured);
    std::optional<Server> firstAlive(const Server &server) const;

    QCoro::Task<> updateSequence(std::shared_ptr<bool> ok);
    // A download's result on the record as it is now: servers, figures and parameters from the
    // answer, the user's edits from the record.
    static void takeAnswer(Subscription &current, Subscription answer);
    void restoreOriginal(Subscription &subscription);
    Subscription &manualCollection();

    ControllerServices m_services;
    NotificationService *m_notifications;
    CoreSetup *m_core;
    QTimer m_refreshTimer;
    QMetaObject::Connection m_statusListener;
    bool m_disposed = false;

    bool m_ready = false;
    AppSettings m_settings;
    std::vector<Subscription> m_subscriptions;
    std::optional<QString> m_selectedId;
    // The selected server's id and the subscription it was selected in.
    std::optional<std::pair<QString, QString>> m_selectedIn;
    VpnStatus m_status;
    std::optional<QString> m_error;
    QHash<QString, int> m_pings;
    bool m_pinging = false;
    bool m_busy = false;
    QString m_coreVersion;
    DeviceMap m_device;
    bool m_connecting = false;
    // The server asked for while a connection was being set up: the latest request wins.
    std::optional<Server> m_nextServer;
    quint64 m_disconnects = 0;
    QSet<QString> m_collapsed;
    RemoteConfig m_remote;
    std::optional<qint64> m_lastRemoteFetch;
    QSet<QString> m_measuring;
    quint64 m_revision = 0;
    quint64 m_listRevision = 0;
    Shown m_shown;
    bool m_updatePrompted = false;
    std::optional<bool> m_timerWanted;  // what was last asked of systemd
    std::optional<BackgroundTimerState> m_timerState;
};

}  // namespace zevi
