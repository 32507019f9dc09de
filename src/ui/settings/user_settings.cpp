#include "ui/settings/user_settings.h"

#include "features/settings/settings_input.h"
#include "ui/shell/qml_outcome.h"

#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace zevi {

static_assert(int(UserSettings::RuDirect) == int(RoutingMode::ruDirect));
static_assert(int(UserSettings::RealDelay) == int(PingMethod::realDelay));
static_assert(int(UserSettings::ProxyOnly) == int(ProxyMode::proxyOnly));
static_assert(int(UserSettings::System) == int(ThemeSetting::system));

namespace {

// What a change does besides being stored.
enum class Effect {
    none,
    reconnect,  // a running connection is rebuilt with it
    autoBoot,   // the autostart entry changes first; when it cannot, nothing is stored
    push,       // push delivery changes first; when it cannot, nothing is stored
    telemetry,  // the statistics' consent follows it
};

using Member = std::variant<bool AppSettings::*, int AppSettings::*, QString AppSettings::*, QStringList AppSettings::*,
                            ProxyMode AppSettings::*, RoutingMode AppSettings::*, PingMethod AppSettings::*,
                            ThemeSetting AppSettings::*>;

struct Setting {
    Member member;
    void (UserSettings::*changed)();
    Effect effect;
};

// Every setting the screens show or change.
const std::array<Setting, 40> settingsTable = {{
    {&AppSettings::autoSelect, &UserSettings::autoSelectChanged, Effect::none},
    {&AppSettings::autoConnectOnLaunch, &UserSettings::autoConnectOnLaunchChanged, Effect::none},
    {&AppSettings::autoConnectOnBoot, &UserSettings::autoConnectOnBootChanged, Effect::autoBoot},
    {&AppSettings::preferredProtocol, &UserSettings::preferredProtocolChanged, Effect::none},
    {&AppSettings::proxyMode, &UserSettings::proxyModeChanged, Effect::reconnect},
    {&AppSettings::systemProxy, &UserSettings::systemProxyChanged, Effect::reconnect},
    {&AppSettings::mtu, &UserSettings::mtuChanged, Effect::reconnect},
    {&AppSettings::routingMode, &UserSettings::routingModeChanged, Effect::reconnect},
    {&AppSettings::directRules, &UserSettings::directRulesChanged, Effect::reconnect},
    {&AppSettings::proxyRules, &UserSettings::proxyRulesChanged, Effect::reconnect},
    {&AppSettings::blockRules, &UserSettings::blockRulesChanged, Effect::reconnect},
    {&AppSettings::torrentDirect, &UserSettings::torrentDirectChanged, Effect::reconnect},
    {&AppSettings::blockQuic, &UserSettings::blockQuicChanged, Effect::reconnect},
    {&AppSettings::sniffing, &UserSettings::sniffingChanged, Effect::reconnect},
    {&AppSettings::domainStrategy, &UserSettings::domainStrategyChanged, Effect::reconnect},
    {&AppSettings::fragment, &UserSettings::fragmentChanged, Effect::reconnect},
    {&AppSettings::fragmentLength, &UserSettings::fragmentLengthChanged, Effect::reconnect},
    {&AppSettings::fragmentDelay, &UserSettings::fragmentDelayChanged, Effect::reconnect},
    {&AppSettings::mux, &UserSettings::muxChanged, Effect::reconnect},
    {&AppSettings::muxConcurrency, &UserSettings::muxConcurrencyChanged, Effect::reconnect},
    {&AppSettings::fingerprint, &UserSettings::fingerprintChanged, Effect::reconnect},
    {&AppSettings::remoteDns, &UserSettings::remoteDnsChanged, Effect::reconnect},
    {&AppSettings::directDns, &UserSettings::directDnsChanged, Effect::reconnect},
    {&AppSettings::ipv6, &UserSettings::ipv6Changed, Effect::reconnect},
    {&AppSettings::pingMethod, &UserSettings::pingMethodChanged, Effect::none},
    {&AppSettings::pingUrl, &UserSettings::pingUrlChanged, Effect::none},
    {&AppSettings::sortByPing, &UserSettings::sortByPingChanged, Effect::none},
    {&AppSettings::pingOnOpen, &UserSettings::pingOnOpenChanged, Effect::none},
    {&AppSettings::updateOnLaunch, &UserSettings::updateOnLaunchChanged, Effect::none},
    {&AppSettings::updateHours, &UserSettings::updateHoursChanged, Effect::none},
    {&AppSettings::userAgent, &UserSettings::userAgentChanged, Effect::none},
    {&AppSettings::sendHwid, &UserSettings::sendHwidChanged, Effect::none},
    {&AppSettings::hwidOverride, &UserSettings::hwidOverrideChanged, Effect::none},
    {&AppSettings::socksPort, &UserSettings::socksPortChanged, Effect::reconnect},
    {&AppSettings::httpPort, &UserSettings::httpPortChanged, Effect::reconnect},
    {&AppSettings::allowLan, &UserSettings::allowLanChanged, Effect::reconnect},
    {&AppSettings::logLevel, &UserSettings::logLevelChanged, Effect::reconnect},
    {&AppSettings::theme, &UserSettings::themeChanged, Effect::none},
    {&AppSettings::pushEnabled, &UserSettings::pushEnabledChanged, Effect::push},
    {&AppSettings::statsEnabled, &UserSettings::statsEnabledChanged, Effect::telemetry},
}};

const Setting &settingOf(const Member &member)
{
    for (const Setting &setting : settingsTable) {
        if (setting.member == member)
            return setting;
    }
    qFatal("zevi: a setting is missing from the settings table");
}

// The system change a setting needs before it is stored, in the words of its failure.
std::optional<QString> systemChange(AppController &controller, Effect effect, const AppSettings &next)
{
    try {
        if (effect == Effect::autoBoot)
            controller.setAutoBoot(next.autoConnectOnBoot);
        else if (effect == Effect::push)
            controller.setPushEnabled(next.pushEnabled);
    } catch (const std::exception &failure) {
        const QString text = effect == Effect::autoBoot ? QStringLiteral("Не удалось изменить автозапуск")
                                                        : QStringLiteral("Не удалось сохранить настройку");
        qWarning("zevi: %s: %s", qPrintable(text), failure.what());
        return text;
    }
    return std::nullopt;
}

// Runs on its own: the screen only sees the stored value come back.
QCoro::Task<> store(QPointer<AppController> controller, Effect effect, std::function<void(AppSettings &)> change)
{
    AppSettings next = controller->settings();
    change(next);
    if (const std::optional<QString> failure = systemChange(*controller, effect, next)) {
        controller->notifications().error(*failure);
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await controller->saveSettings(std::move(change));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!controller)
        co_return;
    if (failure) {
        controller->notifications().error(failureSentence(failure));
        co_return;
    }
    // What follows the save answers no screen: its outcome is dropped, as the screens always did.
    if (effect == Effect::reconnect)
        co_await qmlOutcome(controller->reconnectIfNeeded());
    else if (effect == Effect::telemetry)
        co_await qmlOutcome(controller->syncTelemetry());
}

template <typename E>
bool known(E value, E last)
{
    return value >= E(0) && value <= last;
}

}  // namespace

UserSettings::UserSettings(QObject *parent) : QObject(parent) {}

void UserSettings::setController(AppController *controller)
{
    if (m_controller == controller)
        return;
    QObject::disconnect(m_listener);
    m_controller = controller;
    if (controller)
        m_listener = connect(controller, &AppController::revised, this, &UserSettings::follow);
    follow();
}

void UserSettings::follow()
{
    const AppSettings next = m_controller ? m_controller->settings() : AppSettings();
    std::vector<void (UserSettings::*)()> changed;
    for (const Setting &setting : settingsTable) {
        const bool differs = std::visit([&](auto member) { return !(m_shown.*member == next.*member); }, setting.member);
        if (differs)
            changed.push_back(setting.changed);
    }
    m_shown = next;
    for (const auto signal : changed)
        (this->*signal)();
}

template <typename T>
void UserSettings::write(T AppSettings::*member, T value)
{
    if (!m_controller || m_controller->settings().*member == value)
        return;
    const Effect effect = settingOf(Member(member)).effect;
    store(m_controller, effect, [member, value](AppSettings &settings) { settings.*member = value; });
}

int UserSettings::plainNumber(const QString &answer) const
{
    return zevi::plainNumber(answer).value_or(-1);
}

bool UserSettings::hwidAccepted(const QString &answer) const
{
    return hwidAnswerAccepted(answer);
}

void UserSettings::setAutoSelect(bool on) { write(&AppSettings::autoSelect, on); }
void UserSettings::setAutoConnectOnLaunch(bool on) { write(&AppSettings::autoConnectOnLaunch, on); }
void UserSettings::setAutoConnectOnBoot(bool on) { write(&AppSettings::autoConnectOnBoot, on); }
void UserSettings::setPreferredProtocol(const QString &protocol) { write(&AppSettings::preferredProtocol, protocol); }

void UserSettings::setProxyMode(ProxyMode mode)
{
    if (known(mode, ProxyOnly))
        write(&AppSettings::proxyMode, zevi::ProxyMode(mode));
}

void UserSettings::setSystemProxy(bool on) { write(&AppSettings::systemProxy, on); }

void UserSettings::setMtu(int mtu)
{
    if (mtuAccepted(mtu))
        write(&AppSettings::mtu, mtu);
}

void UserSettings::setRoutingMode(RoutingMode mode)
{
    if (known(mode, RuDirect))
        write(&AppSettings::routingMode, zevi::RoutingMode(mode));
}

void UserSettings::setDirectRules(const QStringList &rules) { write(&AppSettings::directRules, splitRules(rules.join(u'\n'))); }
void UserSettings::setProxyRules(const QStringList &rules) { write(&AppSettings::proxyRules, splitRules(rules.join(u'\n'))); }
void UserSettings::setBlockRules(const QStringList &rules) { write(&AppSettings::blockRules, splitRules(rules.join(u'\n'))); }
void UserSettings::setTorrentDirect(bool on) { write(&AppSettings::torrentDirect, on); }
void UserSettings::setBlockQuic(bool on) { write(&AppSettings::blockQuic, on); }
void UserSettings::setSniffing(bool on) { write(&AppSettings::sniffing, on); }
void UserSettings::setDomainStrategy(const QString &strategy) { write(&AppSettings::domainStrategy, strategy); }
void UserSettings::setFragment(bool on) { write(&AppSettings::fragment, on); }
void UserSettings::setFragmentLength(const QString &length) { write(&AppSettings::fragmentLength, length); }
void UserSettings::setFragmentDelay(const QString &delay) { write(&AppSettings::fragmentDelay, delay); }
void UserSettings::setMux(bool on) { write(&AppSettings::mux, on); }

void UserSettings::setMuxConcurrency(int streams)
{
    if (muxAccepted(streams))
        write(&AppSettings::muxConcurrency, streams);
}

void UserSettings::setFingerprint(const QString &fingerprint) { write(&AppSettings::fingerprint, fingerprint); }
void UserSettings::setRemoteDns(const QString &address) { write(&AppSettings::remoteDns, address); }
void UserSettings::setDirectDns(const QString &address) { write(&AppSettings::directDns, address); }
void UserSettings::setIpv6(bool on) { write(&AppSettings::ipv6, on); }

void UserSettings::setPingMethod(PingMethod method)
{
    if (known(method, RealDelay))
        write(&AppSettings::pingMethod, zevi::PingMethod(method));
}

void UserSettings::setPingUrl(const QString &address)
{
    if (pingUrlAccepted(address))
        write(&AppSettings::pingUrl, address);
}

void UserSettings::setSortByPing(bool on) { write(&AppSettings::sortByPing, on); }
void UserSettings::setPingOnOpen(bool on) { write(&AppSettings::pingOnOpen, on); }
void UserSettings::setUpdateOnLaunch(bool on) { write(&AppSettings::updateOnLaunch, on); }
void UserSettings::setUpdateHours(int hours) { write(&AppSettings::updateHours, hours); }
void UserSettings::setUserAgent(const QString &agent) { write(&AppSettings::userAgent, agent); }
void UserSettings::setSendHwid(bool on) { write(&AppSettings::sendHwid, on); }

void UserSettings::setHwidOverride(const QString &hwid)
{
    if (hwidAnswerAccepted(hwid))
        write(&AppSettings::hwidOverride, hwid);
}

void UserSettings::setSocksPort(int port)
{
    if (portAccepted(port))
        write(&AppSettings::socksPort, port);
}

void UserSettings::setHttpPort(int port)
{
    if (portAccepted(port))
        write(&AppSettings::httpPort, port);
}

void UserSettings::setAllowLan(bool on) { write(&AppSettings::allowLan, on); }
void UserSettings::setLogLevel(const QString &level) { write(&AppSettings::logLevel, level); }

void UserSettings::setTheme(Theme theme)
{
    if (known(theme, System))
        write(&AppSettings::theme, ThemeSetting(theme));
}

void UserSettings::setPushEnabled(bool on) { write(&AppSettings::pushEnabled, on); }
void UserSettings::setStatsEnabled(bool on) { write(&AppSettings::statsEnabled, on); }

}  // namespace zevi
