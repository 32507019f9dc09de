// The real backend, files and subscription download behind the controller's interfaces.

#include "app/controller_services.h"

#include "core/storage/storage.h"
#include "core/vpn/desktop_backend.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <qcoro/qcoroabstractsocket.h>

namespace zevi {

namespace {

class DesktopBackendAdapter : public ControllerBackend {
public:
    DesktopBackendAdapter()
    {
        QObject::connect(&m_backend, &DesktopBackend::statusChanged, this, &ControllerBackend::statusChanged);
    }

    VpnStatus lastStatus() const override { return m_backend.lastStatus(); }

    QCoro::Task<DeviceMap> device() override
    {
        const DeviceIdentity identity = co_await m_backend.device();
        co_return DeviceMap{{QStringLiteral("hwid"), identity.hwid},
                            {QStringLiteral("os"), identity.os},
                            {QStringLiteral("osVersion"), identity.osVersion},
                            {QStringLiteral("model"), identity.model},
                            {QStringLiteral("version"), identity.version}};
    }

    QCoro::Task<QString> coreVersion() override { return m_backend.coreVersion(); }
    std::optional<QString> takeLink() override { return m_backend.takeLink(); }
    bool prepare() override { return m_backend.prepare(); }
    QCoro::Task<> start(VpnProfile profile) override { return m_backend.start(std::move(profile)); }
    QCoro::Task<> stop() override { return m_backend.stop(); }
    bool systemProxyApplied() const override { return m_backend.systemProxyApplied(); }
    QCoro::Task<int> measure(QString config, QString address) override
    {
        return m_backend.measure(std::move(config), std::move(address));
    }
    QString logs() const override { return m_backend.logs(); }
    void clearLogs() override { m_backend.clearLogs(); }
    void setAutoBoot(bool on) override { m_backend.setAutoBoot(on); }
    CoreLocation coreLocation() const override { return DesktopBackend::coreLocation(); }
    QCoro::Task<BackgroundTimerState> setBackgroundTimer(bool on) override { return zevi::setBackgroundTimer(on); }

private:
    DesktopBackend m_backend;
};

class FileStorage : public ControllerStorage {
public:
    QCoro::Task<AppSettings> loadSettings() override { return m_storage.loadSettings(); }
    QCoro::Task<std::vector<Subscription>> loadSubscriptions() override { return m_storage.loadSubscriptions(); }
    QCoro::Task<std::optional<QString>> loadSelected() override { return m_storage.loadSelected(); }
    QCoro::Task<> saveSettings(AppSettings settings) override { return m_storage.saveSettings(std::move(settings)); }
    QCoro::Task<> saveSubscriptions(std::vector<Subscription> list) override
    {
        return m_storage.saveSubscriptions(std::move(list));
    }
    QCoro::Task<> saveSelected(std::optional<QString> id) override { return m_storage.saveSelected(std::move(id)); }
    QCoro::Task<> saveDeviceHeaders(Json headers) override { return m_storage.saveDeviceHeaders(std::move(headers)); }

private:
    Storage m_storage;
};

class RemnawaveAdapter : public ControllerSource {
public:
    QCoro::Task<> fetch(Subscription &subscription, DeviceHeaders headers) override
    {
        return m_source.fetch(subscription, std::move(headers));
    }

private:
    RemnawaveSource m_source;
};

}  // namespace

QCoro::Task<int> tcpConnectTime(QString host, int port, std::chrono::milliseconds timeout)
{
    QTcpSocket socket;
    QElapsedTimer stopwatch;
    stopwatch.start();
    auto connecting = qCoro(socket).connectToHost(host, quint16(port), QIODevice::ReadWrite,
                                                 QAbstractSocket::AnyIPProtocol, timeout);
    const bool connected = co_await connecting;
    const qint64 elapsed = stopwatch.elapsed();
    socket.abort();
    co_return connected ? int(elapsed) : -1;
}

std::unique_ptr<ControllerBackend> makeDesktopBackend()
{
    return std::make_unique<DesktopBackendAdapter>();
}

std::unique_ptr<ControllerStorage> makeFileStorage()
{
    return std::make_unique<FileStorage>();
}

std::unique_ptr<ControllerSource> makeRemnawaveSource()
{
    return std::make_unique<RemnawaveAdapter>();
}

}  // namespace zevi
