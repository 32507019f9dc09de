#pragma once
// What the controller needs from the world, as small interfaces: the backend that runs the core,
// the files, the subscription download, the maker's remote services, the clock and a TCP connect.
// The program wires the real ones (makeDesktopServices); tests hand in fakes.

#include "core/background/background_timer.h"
#include "core/common/json.h"
#include "core/vpn/core_location.h"
#include "core/vpn/vpn_channel.h"
#include "features/remote/domain/remote_config.h"
#include "features/settings/app_settings.h"
#include "features/subscription/data/subscription_service.h"
#include "features/subscription/domain/server.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zevi {

// Texts keyed "hwid", "os", "osVersion", "model", "version" (and "abi", "installer" where known).
using DeviceMap = QMap<QString, QString>;

class ControllerBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual VpnStatus lastStatus() const = 0;
    virtual QCoro::Task<DeviceMap> device() = 0;
    virtual QCoro::Task<QString> coreVersion() = 0;
    virtual std::optional<QString> takeLink() = 0;
    // True when a TUN connection may be made; throws CoreNotFoundError when the core is missing.
    virtual bool prepare() = 0;
    // Never throws: failures arrive as an error status.
    virtual QCoro::Task<> start(VpnProfile profile) = 0;
    virtual QCoro::Task<> stop() = 0;
    // False while connected without the desktop's proxy settings pointing at the core (a desktop
    // with neither GNOME's nor KDE's): the user has to enter the local addresses by hand.
    virtual bool systemProxyApplied() const { return true; }
    // Milliseconds, or -1.
    virtual QCoro::Task<int> measure(QString config, QString address) = 0;
    // The core's recent output, and forgetting it.
    virtual QString logs() const = 0;
    virtual void clearLogs() = 0;
    // Creates or removes the login autostart entry; throws FileError.
    virtual void setAutoBoot(bool on) = 0;
    virtual CoreLocation coreLocation() const = 0;
    // Switches the hourly background timer on or off; never fails.
    virtual QCoro::Task<BackgroundTimerState> setBackgroundTimer(bool on) = 0;

    // Calls the listener with lastStatus() now and with every later status while `context` lives.
    template<typename Listener>
    QMetaObject::Connection subscribe(const QObject *context, Listener listener)
    {
        listener(lastStatus());
        return connect(this, &ControllerBackend::statusChanged, context, std::move(listener));
    }

signals:
    void statusChanged(const zevi::VpnStatus &status);
};

class ControllerStorage {
public:
    virtual ~ControllerStorage() = default;
    virtual QCoro::Task<AppSettings> loadSettings() = 0;
    virtual QCoro::Task<std::vector<Subscription>> loadSubscriptions() = 0;
    virtual QCoro::Task<std::optional<QString>> loadSelected() = 0;
    virtual QCoro::Task<> saveSettings(AppSettings settings) = 0;
    virtual QCoro::Task<> saveSubscriptions(std::vector<Subscription> list) = 0;
    virtual QCoro::Task<> saveSelected(std::optional<QString> id) = 0;
    virtual QCoro::Task<> saveDeviceHeaders(Json headers) = 0;
};

class ControllerSource {
public:
    virtual ~ControllerSource() = default;
    // Fills the record once the answer passed its checks; fails with SubscriptionException.
    virtual QCoro::Task<> fetch(Subscription &subscription, DeviceHeaders headers) = 0;
};

// The maker's services. Everything but fetchConfig swallows its own failures.
class ControllerRemote {
public:
    virtual ~ControllerRemote() = default;
    // Downloads, stores and takes into use the remote configuration; throws on failure.
    virtual QCoro::Task<RemoteConfig> fetchConfig() = 0;
    // The configuration kept from the last download; nothing when none is kept or it no longer
    // reads.
    virtual std::optional<RemoteConfig> cachedConfig() = 0;
    virtual QCoro::Task<> deliverPush(RemoteConfig config, QString platform, QStringList providerIds,
                                      QString version) = 0;
    virtual QCoro::Task<> expiryReminder(QString title, qint64 expirySeconds) = 0;
    virtual void rememberTelemetry(Json device, bool consent, QString platform, QStringList providerIds) = 0;
    virtual QCoro::Task<> sendTelemetry() = 0;
    virtual void countSession(qint64 seconds) = 0;
    // Push messages wanted or not; throws FileError when that cannot be stored.
    virtual void setPushEnabled(bool on) = 0;
};

struct ControllerServices {
    std::unique_ptr<ControllerBackend> backend;
    std::unique_ptr<ControllerStorage> storage;
    std::unique_ptr<ControllerSource> source;
    std::unique_ptr<ControllerRemote> remote;
    // Milliseconds since the epoch.
    std::function<qint64()> now;
    // One TCP connect to host:port within the timeout (name resolution included), closed at once:
    // the whole milliseconds it took, or -1.
    std::function<QCoro::Task<int>(QString host, int port, std::chrono::milliseconds timeout)> tcpConnect;
    // The newest core release's version from the host at the mirror address (empty: the official
    // one), empty when unknown. Unset: not asked.
    std::function<QCoro::Task<QString>(QString mirror)> newestCore;
};

// The real connect over QTcpSocket.
QCoro::Task<int> tcpConnectTime(QString host, int port, std::chrono::milliseconds timeout);

std::unique_ptr<ControllerBackend> makeDesktopBackend();
std::unique_ptr<ControllerStorage> makeFileStorage();
std::unique_ptr<ControllerSource> makeRemnawaveSource();
// The maker's remote configuration, push messages and statistics, on the preference store.
std::unique_ptr<ControllerRemote> makeMakerServices();

}  // namespace zevi
