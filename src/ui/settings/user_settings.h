#pragma once
// The settings record as the settings screens see it: one typed property per setting they show or
// change, each with its own signal, and the closed choices as enumerations (stored by their names
// as before). Writing a property is the one way a screen changes a setting; the table in
// user_settings.cpp says per setting what else a change does: only stored, stored and a running
// connection rebuilt, or the system changed first (autostart, push delivery) and the setting kept
// as it was when that fails. A value the rules refuse (a number out of its range, a ping address
// without its scheme, a malformed device identifier) stores nothing. The properties show what the
// controller holds, so a refused or failed write leaves them as they were.

#include "app/app_controller.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace zevi {

class UserSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("SettingsActions makes it")

public:
    // In the order of the record's own enumerations.
    enum RoutingMode { Subscription, Global, RuDirect };
    Q_ENUM(RoutingMode)
    enum PingMethod { Tcp, RealDelay };
    Q_ENUM(PingMethod)
    enum ProxyMode { Tun, ProxyOnly };
    Q_ENUM(ProxyMode)
    enum Theme { Dark, Light, System };
    Q_ENUM(Theme)

private:
    // Connection
    Q_PROPERTY(bool autoSelect READ autoSelect WRITE setAutoSelect NOTIFY autoSelectChanged)
    Q_PROPERTY(bool autoConnectOnLaunch READ autoConnectOnLaunch WRITE setAutoConnectOnLaunch NOTIFY autoConnectOnLaunchChanged)
    Q_PROPERTY(bool autoConnectOnBoot READ autoConnectOnBoot WRITE setAutoConnectOnBoot NOTIFY autoConnectOnBootChanged)
    Q_PROPERTY(QString preferredProtocol READ preferredProtocol WRITE setPreferredProtocol NOTIFY preferredProtocolChanged)
    Q_PROPERTY(zevi::UserSettings::ProxyMode proxyMode READ proxyMode WRITE setProxyMode NOTIFY proxyModeChanged)
    Q_PROPERTY(bool systemProxy READ systemProxy WRITE setSystemProxy NOTIFY systemProxyChanged)
    Q_PROPERTY(int mtu READ mtu WRITE setMtu NOTIFY mtuChanged)
    // Routing
    Q_PROPERTY(zevi::UserSettings::RoutingMode routingMode READ routingMode WRITE setRoutingMode NOTIFY routingModeChanged)
    Q_PROPERTY(QStringList directRules READ directRules WRITE setDirectRules NOTIFY directRulesChanged)
    Q_PROPERTY(QStringList proxyRules READ proxyRules WRITE setProxyRules NOTIFY proxyRulesChanged)
    Q_PROPERTY(QStringList blockRules READ blockRules WRITE setBlockRules NOTIFY blockRulesChanged)
    Q_PROPERTY(bool torrentDirect READ torrentDirect WRITE setTorrentDirect NOTIFY torrentDirectChanged)
    Q_PROPERTY(bool blockQuic READ blockQuic WRITE setBlockQuic NOTIFY blockQuicChanged)
    Q_PROPERTY(bool sniffing READ sniffing WRITE setSniffing NOTIFY sniffingChanged)
    Q_PROPERTY(QString domainStrategy READ domainStrategy WRITE setDomainStrategy NOTIFY domainStrategyChanged)
    // Ways around blocking
    Q_PROPERTY(bool fragment READ fragment WRITE setFragment NOTIFY fragmentChanged)
    Q_PROPERTY(QString fragmentLength READ fragmentLength WRITE setFragmentLength NOTIFY fragmentLengthChanged)
    Q_PROPERTY(QString fragmentDelay READ fragmentDelay WRITE setFragmentDelay NOTIFY fragmentDelayChanged)
    Q_PROPERTY(bool mux READ mux WRITE setMux NOTIFY muxChanged)
    Q_PROPERTY(int muxConcurrency READ muxConcurrency WRITE setMuxConcurrency NOTIFY muxConcurrencyChanged)
    Q_PROPERTY(QString fingerprint READ fingerprint WRITE setFingerprint NOTIFY fingerprintChanged)
    // DNS
    Q_PROPERTY(QString remoteDns READ remoteDns WRITE setRemoteDns NOTIFY remoteDnsChanged)
    Q_PROPERTY(QString directDns READ directDns WRITE setDirectDns NOTIFY directDnsChanged)
    Q_PROPERTY(bool ipv6 READ ipv6 WRITE setIpv6 NOTIFY ipv6Changed)
    // Server checks
    Q_PROPERTY(zevi::UserSettings::PingMethod pingMethod READ pingMethod WRITE setPingMethod NOTIFY pingMethodChanged)
    Q_PROPERTY(QString pingUrl READ pingUrl WRITE setPingUrl NOTIFY pingUrlChanged)
    Q_PROPERTY(bool sortByPing READ sortByPing WRITE setSortByPing NOTIFY sortByPingChanged)
    Q_PROPERTY(bool pingOnOpen READ pingOnOpen WRITE setPingOnOpen NOTIFY pingOnOpenChanged)
    // Subscription updates
    Q_PROPERTY(bool updateOnLaunch READ updateOnLaunch WRITE setUpdateOnLaunch NOTIFY updateOnLaunchChanged)
    Q_PROPERTY(int updateHours READ updateHours WRITE setUpdateHours NOTIFY updateHoursChanged)
    Q_PROPERTY(QString userAgent READ userAgent WRITE setUserAgent NOTIFY userAgentChanged)
    Q_PROPERTY(bool sendHwid READ sendHwid WRITE setSendHwid NOTIFY sendHwidChanged)
    Q_PROPERTY(QString hwidOverride READ hwidOverride WRITE setHwidOverride NOTIFY hwidOverrideChanged)
    // Local proxy
    Q_PROPERTY(int socksPort READ socksPort WRITE setSocksPort NOTIFY socksPortChanged)
    Q_PROPERTY(int httpPort READ httpPort WRITE setHttpPort NOTIFY httpPortChanged)
    Q_PROPERTY(bool allowLan READ allowLan WRITE setAllowLan NOTIFY allowLanChanged)
    // Diagnostics
    Q_PROPERTY(QString logLevel READ logLevel WRITE setLogLevel NOTIFY logLevelChanged)
    // The main list
    Q_PROPERTY(zevi::UserSettings::Theme theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(bool pushEnabled READ pushEnabled WRITE setPushEnabled NOTIFY pushEnabledChanged)
    Q_PROPERTY(bool statsEnabled READ statsEnabled WRITE setStatsEnabled NOTIFY statsEnabledChanged)

public:
    explicit UserSettings(QObject *parent = nullptr);

    // The properties follow this controller's settings.
    void setController(AppController *controller);

    // What a prompt's answer is as a number for mtu, ports and streams: its value when it is a
    // plain decimal number, else -1 (which every one of them refuses).
    Q_INVOKABLE int plainNumber(const QString &answer) const;
    // Whether the device identifier's override may be set to this.
    Q_INVOKABLE bool hwidAccepted(const QString &answer) const;

    bool autoSelect() const { return m_shown.autoSelect; }
    bool autoConnectOnLaunch() const { return m_shown.autoConnectOnLaunch; }
    bool autoConnectOnBoot() const { return m_shown.autoConnectOnBoot; }
    QString preferredProtocol() const { return m_shown.preferredProtocol; }
    ProxyMode proxyMode() const { return ProxyMode(m_shown.proxyMode); }
    bool systemProxy() const { return m_shown.systemProxy; }
    int mtu() const { return m_shown.mtu; }
    RoutingMode routingMode() const { return RoutingMode(m_shown.routingMode); }
    QStringList directRules() const { return m_shown.directRules; }
    QStringList proxyRules() const { return m_shown.proxyRules; }
    QStringList blockRules() const { return m_shown.blockRules; }
    bool torrentDirect() const { return m_shown.torrentDirect; }
    bool blockQuic() const { return m_shown.blockQuic; }
    bool sniffing() const { return m_shown.sniffing; }
    QString domainStrategy() const { return m_shown.domainStrategy; }
    bool fragment() const { return m_shown.fragment; }
    QString fragmentLength() const { return m_shown.fragmentLength; }
    QString fragmentDelay() const { return m_shown.fragmentDelay; }
    bool mux() const { return m_shown.mux; }
    int muxConcurrency() const { return m_shown.muxConcurrency; }
    QString fingerprint() const { return m_shown.fingerprint; }
    QString remoteDns() const { return m_shown.remoteDns; }
    QString directDns() const { return m_shown.directDns; }
    bool ipv6() const { return m_shown.ipv6; }
    PingMethod pingMethod() const { return PingMethod(m_shown.pingMethod); }
    QString pingUrl() const { return m_shown.pingUrl; }
    bool sortByPing() const { return m_shown.sortByPing; }
    bool pingOnOpen() const { return m_shown.pingOnOpen; }
    bool updateOnLaunch() const { return m_shown.updateOnLaunch; }
    int updateHours() const { return m_shown.updateHours; }
    QString userAgent() const { return m_shown.userAgent; }
    bool sendHwid() const { return m_shown.sendHwid; }
    QString hwidOverride() const { return m_shown.hwidOverride; }
    int socksPort() const { return m_shown.socksPort; }
    int httpPort() const { return m_shown.httpPort; }
    bool allowLan() const { return m_shown.allowLan; }
    QString logLevel() const { return m_shown.logLevel; }
    Theme theme() const { return Theme(m_shown.theme); }
    bool pushEnabled() const { return m_shown.pushEnabled; }
    bool statsEnabled() const { return m_shown.statsEnabled; }

    void setAutoSelect(bool on);
    void setAutoConnectOnLaunch(bool on);
    void setAutoConnectOnBoot(bool on);
    void setPreferredProtocol(const QString &protocol);
    void setProxyMode(ProxyMode mode);
    void setSystemProxy(bool on);
    void setMtu(int mtu);
    void setRoutingMode(RoutingMode mode);
    // Each entry is trimmed, blank ones are dropped and an entry holding line breaks becomes one
    // entry per line, so a prompt's lines can be stored as they come.
    void setDirectRules(const QStringList &rules);
    void setProxyRules(const QStringList &rules);
    void setBlockRules(const QStringList &rules);
    void setTorrentDirect(bool on);
    void setBlockQuic(bool on);
    void setSniffing(bool on);
    void setDomainStrategy(const QString &strategy);
    void setFragment(bool on);
    void setFragmentLength(const QString &length);
    void setFragmentDelay(const QString &delay);
    void setMux(bool on);
    void setMuxConcurrency(int streams);
    void setFingerprint(const QString &fingerprint);
    void setRemoteDns(const QString &address);
    void setDirectDns(const QString &address);
    void setIpv6(bool on);
    void setPingMethod(PingMethod method);
    void setPingUrl(const QString &address);
    void setSortByPing(bool on);
    void setPingOnOpen(bool on);
    void setUpdateOnLaunch(bool on);
    void setUpdateHours(int hours);
    void setUserAgent(const QString &agent);
    void setSendHwid(bool on);
    void setHwidOverride(const QString &hwid);
    void setSocksPort(int port);
    void setHttpPort(int port);
    void setAllowLan(bool on);
    void setLogLevel(const QString &level);
    void setTheme(Theme theme);
    void setPushEnabled(bool on);
    void setStatsEnabled(bool on);

signals:
    void autoSelectChanged();
    void autoConnectOnLaunchChanged();
    void autoConnectOnBootChanged();
    void preferredProtocolChanged();
    void proxyModeChanged();
    void systemProxyChanged();
    void mtuChanged();
    void routingModeChanged();
    void directRulesChanged();
    void proxyRulesChanged();
    void blockRulesChanged();
    void torrentDirectChanged();
    void blockQuicChanged();
    void sniffingChanged();
    void domainStrategyChanged();
    void fragmentChanged();
    void fragmentLengthChanged();
    void fragmentDelayChanged();
    void muxChanged();
    void muxConcurrencyChanged();
    void fingerprintChanged();
    void remoteDnsChanged();
    void directDnsChanged();
    void ipv6Changed();
    void pingMethodChanged();
    void pingUrlChanged();
    void sortByPingChanged();
    void pingOnOpenChanged();
    void updateOnLaunchChanged();
    void updateHoursChanged();
    void userAgentChanged();
    void sendHwidChanged();
    void hwidOverrideChanged();
    void socksPortChanged();
    void httpPortChanged();
    void allowLanChanged();
    void logLevelChanged();
    void themeChanged();
    void pushEnabledChanged();
    void statsEnabledChanged();

private:
    // Takes the controller's settings and announces each property whose value differs.
    void follow();
    // The one way a change is stored: what else it does is the table's entry for `member`.
    template <typename T>
    void write(T AppSettings::*member, T value);

    QPointer<AppController> m_controller;
    QMetaObject::Connection m_listener;
    AppSettings m_shown;
};

}  // namespace zevi
