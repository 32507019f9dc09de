// The controller on the real world: the desktop backend, the files, the panels' download, the
// maker's services, the system clock and real TCP connects.

#include "app/app_controller.h"
#include "core/install/core_installer.h"

#include "core/notifications/push.h"
#include "features/remote/remote_config_store.h"
#include "features/remote/telemetry.h"

#include <QDateTime>

namespace zevi {

namespace {

qint64 systemNow()
{
    return QDateTime::currentMSecsSinceEpoch();
}

class MakerServices : public ControllerRemote {
public:
    QCoro::Task<RemoteConfig> fetchConfig() override
    {
        // The source keeps no state between calls, so each download may own its copy.
        TextGetter getText = [](const QUrl &address) -> QCoro::Task<QString> {
            RemnawaveSource source;
            QString text = co_await source.getText(address.toString());
            co_return text;
        };
        return fetchRemoteConfig(std::move(getText), RemoteConfigStore());
    }
    std::optional<RemoteConfig> cachedConfig() override { return RemoteConfigStore().cached(); }
    QCoro::Task<> deliverPush(RemoteConfig config, QString platform, QStringList providerIds, QString version) override
    {
        return m_push.deliver(std::move(config), std::move(platform), std::move(providerIds), std::move(version));
    }
    QCoro::Task<> expiryReminder(QString title, qint64 expirySeconds) override
    {
        return m_push.expiryReminder(std::move(title), expirySeconds);
    }
    void rememberTelemetry(Json device, bool consent, QString platform, QStringList providerIds) override
    {
        m_telemetry.remember(device, consent, platform, providerIds);
    }
    QCoro::Task<> sendTelemetry() override
    {
        const bool sent = co_await m_telemetry.send();
        Q_UNUSED(sent);
    }
    void countSession(qint64 seconds) override { m_telemetry.countSession(seconds); }
    void setPushEnabled(bool on) override { m_push.setEnabled(on); }

private:
    Push m_push{PreferenceStore(), &systemNow};
    Telemetry m_telemetry;
};

}  // namespace

std::unique_ptr<ControllerRemote> makeMakerServices()
{
    return std::make_unique<MakerServices>();
}

std::unique_ptr<AppController> AppController::createDefault(QObject *parent)
{
    ControllerServices services;
    services.backend = makeDesktopBackend();
    services.storage = makeFileStorage();
    services.source = makeRemnawaveSource();
    services.remote = makeMakerServices();
    services.now = &systemNow;
    services.tcpConnect = &tcpConnectTime;
    services.newestCore = [](QString mirror) {
        CoreInstallOptions options;
        options.mirror = std::move(mirror);
        return CoreInstaller::newestVersion(std::move(options));
    };
    return std::make_unique<AppController>(std::move(services), parent);
}

}  // namespace zevi
