// Latency: one server, all of them with four workers, and the choice of the fastest.

#include "app/app_controller.h"

#include "features/vpn/config_builder.h"

#include <algorithm>

namespace zevi {

namespace {

constexpr int kTcpAttempts = 3;
constexpr size_t kWorkers = 4;

bool isUdpProtocol(const QString &protocol)
{
    return protocol == QLatin1String("hysteria") || protocol == QLatin1String("wireguard");
}

QString pingNotice(int latency)
{
    return QStringLiteral("Пинг обновлён: %1 мс").arg(latency);
}

}  // namespace

int medianPing(std::vector<int> samples)
{
    std::erase_if(samples, [](int sample) { return sample < 0; });
    if (samples.empty())
        return -1;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

QCoro::Task<int> AppController::tcpPing(Server server)
{
    if (isUdpProtocol(server.protocol)) {
        const int latency = co_await realPing(server);
        co_return latency;
    }
    const QPointer self(this);
    std::vector<int> samples;
    for (int attempt = 0; attempt < kTcpAttempts; ++attempt) {
        const int elapsed = co_await m_services.tcpConnect(server.address, server.port,
                                                           std::chrono::milliseconds(kTcpTimeoutMs));
        if (!self)
            co_return -1;
        if (elapsed < 0) {
            // A dead server costs one timed-out attempt, not three.
            if (samples.empty())
                break;
            continue;
        }
        samples.push_back(elapsed);
    }
    co_return medianPing(std::move(samples));
}

QCoro::Task<int> AppController::realPing(Server server)
{
    const QPointer self(this);
    try {
        const ConfigBuilder builder(m_settings, TunTarget::linux, paramsOf(server));
        const QString config = builder.buildForPing(server);
        const int latency = co_await m_services.backend->measure(config, m_settings.pingUrl);
        co_return self ? latency : -1;
    } catch (const std::exception &) {
        co_return -1;
    }
}

QCoro::Task<> AppController::measure(Server server)
{
    const QPointer self(this);
    const QString id = server.id();
    m_measuring.insert(id);
    notifyLatency(id);
    int latency = -1;
    try {
        if (m_settings.pingMethod == PingMethod::tcp)
            latency = co_await tcpPing(server);
        else
            latency = co_await realPing(server);
    } catch (const std::exception &) {
        latency = -1;
    }
    if (!self)
        co_return;
    m_pings[id] = latency;
    m_measuring.remove(id);
    notifyLatency(id);
}

QCoro::Task<> AppController::pingOne(Server server, bool announce)
{
    const QString id = server.id();
    if (m_measuring.contains(id))
        co_return;
    const QPointer self(this);
    co_await measure(server);
    if (!self || !announce)
        co_return;
    const int latency = m_pings.value(id, -1);
    if (latency < 0)
        m_notifications->warning(server.name() + QStringLiteral(": сервер не отвечает"));
    else
        m_notifications->success(pingNotice(latency));
}

QCoro::Task<> AppController::pingWorker(std::shared_ptr<std::vector<Server>> queue)
{
    const QPointer self(this);
    while (self && !queue->empty()) {
        Server server = std::move(queue->back());
        queue->pop_back();
        co_await measure(std::move(server));
    }
}

QCoro::Task<> AppController::pingAll()
{
    if (m_pinging)
        co_return;
    const QPointer self(this);
    m_pinging = true;
    notify();
    auto queue = std::make_shared<std::vector<Server>>(allServers());
    for (const Server &server : *queue)
        m_measuring.insert(server.id());
    const size_t count = std::clamp<size_t>(queue->size(), 1, kWorkers);
    // Tasks start at once; awaiting them one after another waits for all of them.
    std::vector<QCoro::Task<>> workers;
    for (size_t i = 0; i < count; ++i)
        workers.push_back(pingWorker(queue));
    for (QCoro::Task<> &worker : workers) {
        try {
            co_await worker;
        } catch (const std::exception &) {
        }
    }
    if (!self)
        co_return;
    m_measuring.clear();
    m_pinging = false;
    notify();
}

QCoro::Task<> AppController::pingAllWithNotice()
{
    const QPointer self(this);
    co_await pingAll();
    if (!self)
        co_return;
    const std::optional<Server> server = selected();
    if (!server || !m_pings.contains(server->id()))
        co_return;
    const int latency = m_pings.value(server->id());
    if (latency < 0)
        m_notifications->warning(server->name() + QStringLiteral(": сервер не отвечает"));
    else
        m_notifications->success(pingNotice(latency));
}

QCoro::Task<std::optional<Server>> AppController::best(bool measured)
{
    const QPointer self(this);
    if (!measured) {
        co_await pingAll();
        if (!self)
            co_return std::nullopt;
    }
    std::vector<Server> alive;
    for (Server &server : allServers()) {
        if (m_pings.value(server.id(), -1) >= 0)
            alive.push_back(std::move(server));
    }
    const QString preferred = m_settings.preferredProtocol;
    if (preferred != QLatin1String("any")) {
        std::vector<Server> matching;
        std::copy_if(alive.begin(), alive.end(), std::back_inserter(matching),
                     [&](const Server &server) { return server.protocol == preferred; });
        // The preference gives way rather than leaving no server at all.
        if (!matching.empty())
            alive = std::move(matching);
    }
    const auto fastest = std::min_element(alive.begin(), alive.end(), [this](const Server &a, const Server &b) {
        return m_pings.value(a.id()) < m_pings.value(b.id());
    });
    co_return fastest == alive.end() ? std::nullopt : std::optional(*fastest);
}

std::optional<Server> AppController::firstAlive(const Server &server) const
{
    const QString id = server.id();
    std::optional<Server> found;
    int foundLatency = 0;
    for (Server &other : allServers()) {
        const int latency = m_pings.value(other.id(), -1);
        if (other.id() == id || latency < 0)
            continue;
        if (!found || latency < foundLatency) {
            found = std::move(other);
            foundLatency = latency;
        }
    }
    return found;
}

}  // namespace zevi
