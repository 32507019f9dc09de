// Generated configurations judged by a real engine: Debian's v2ray 4.34 reads them, and for the
// plain protocols it carries HTTP requests through them to a web server on 127.0.0.1.

#include "features/subscription/domain/link_parser.h"
#include "features/vpn/config_builder.h"
#include "support/loopback_net.h"
#include "support/process_guard.h"
#include "support/test_http_server_thread.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zevi {
namespace {

using namespace std::chrono_literals;

// Fixed install location of the engine; SetUp skips every test in these suites when no file exists
// there.
const QString kV2ray = QStringLiteral("/usr/bin/v2ray");
// One UUID shared by shareLink and serverConfig, so the client's vmess and vless users match the
// ids the far end accepts.
const char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

// The decltype makes this overload exist only for types with a name member, so gtest prints a
// parameter as its case name instead of raw bytes.
template <typename Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os)
{
    return os << c.name;
}

// ---- geo data ----
// Debian packages no geoip.dat/geosite.dat, and a rule naming a category needs them. These files
// hold every category the builder can emit, in the engine's protobuf format.

std::string varint(uint64_t value)
{
    // Protobuf base-128 varint: seven bits per byte, lowest group first, with the high bit set on
    // every byte except the last. For 300 it writes 0xAC then 0x02.
    std::string out;
    while (value >= 0x80) {
        out.push_back(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(char(value));
    return out;
}

std::string bytesField(int number, const std::string &payload)
{
    // Length-delimited field: the key is the field number shifted left by three with wire type 2,
    // so field 1 gives 0x0A, then the payload length as a varint, then the payload.
    return varint(uint64_t(number) << 3 | 2) + varint(payload.size()) + payload;
}

std::string varintField(int number, uint64_t value)
{
    // Varint field: the key uses wire type 0, so field 2 gives 0x10, followed by the value itself.
    return varint(uint64_t(number) << 3) + varint(value);
}

// The address as raw network-order bytes, four for IPv4 and sixteen for IPv6 as used below, with
// the prefix length in bits.
struct Cidr {
    std::vector<uint8_t> ip;
    int prefix;
};

// Each entry becomes field 1 of the list, holding the code as field 1 and one field 2 per CIDR;
// inside that, the address bytes are field 1 and the prefix is field 2.
std::string geoipList(const std::vector<std::pair<std::string, std::vector<Cidr>>> &entries)
{
    std::string list;
    for (const auto &[code, cidrs] : entries) {
        std::string entry = bytesField(1, code);
        for (const Cidr &cidr : cidrs)
            entry += bytesField(2, bytesField(1, std::string(cidr.ip.begin(), cidr.ip.end())) + varintField(2, uint64_t(cidr.prefix)));
        list += bytesField(1, entry);
    }
    return list;
}

// Only one domain per code is written, which is enough because each test needs just one rule per
// category to resolve.
std::string geositeList(const std::vector<std::pair<std::string, std::string>> &entries)
{
    const int domainType = 2;  // a domain and its subdomains
    std::string list;
    for (const auto &[code, domain] : entries)
        list += bytesField(1, bytesField(1, code) + bytesField(2, varintField(1, domainType) + bytesField(2, domain)));
    return list;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // Returns false if the file cannot be opened or the write comes up short, so callers can
    // assert on it.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

std::string readFile(const QString &path)
{
    QFile file(path);
    // An unopenable file reads as empty, so a missing engine log adds no text to a failure message
    // instead of breaking it.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

bool writeGeoData(const QString &dir)
{
    // Loopback is left out of "private" on purpose: the test traffic can only use 127.0.0.1 and
    // must take the proxy, not the direct rule that "geoip:private" makes.
    const std::string geoip = geoipList({
        {"PRIVATE", {{{10, 0, 0, 0}, 8}, {{172, 16, 0, 0}, 12}, {{192, 168, 0, 0}, 16}, {{169, 254, 0, 0}, 16},
                     {{0xfc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 7}}},
        {"RU", {{{198, 51, 100, 0}, 24}}},
        {"CN", {{{203, 0, 113, 0}, 24}}},
    });
    // Category codes are upper case here, while rules spell them in lower case, as in
    // geosite:category-ru in panelRouting. Every category a test rule names must appear here, or
    // the engine rejects the document.
    const std::string geosite = geositeList({
        {"PRIVATE", "lan"},
        {"CATEGORY-RU", "ru-site.test"},
        {"RU-AVAILABLE-ONLY-INSIDE", "ru-inside.test"},
        {"CN", "cn-site.test"},
    });
    // Both files go into the same directory that V2RAY_LOCATION_ASSET points at. The && stops
    // before geosite.dat if geoip.dat fails.
    return writeFile(dir + QStringLiteral("/geoip.dat"), QByteArray::fromStdString(geoip))
        && writeFile(dir + QStringLiteral("/geosite.dat"), QByteArray::fromStdString(geosite));
}

// v2ray 4.34 predates QUIC sniffing and refuses "quic" in "destOverride" ("unknown protocol");
// the current core accepts it. That value is the only thing taken out of the judged copy.
Json forV2ray(const QString &config)
{
    // Parses the builder's text; the result is what gets written to disk, so the engine never sees
    // the raw string.
    Json document = Json::parse(config.toStdString());
    for (Json &inbound : document["inbounds"]) {
        const auto sniffing = inbound.find("sniffing");
        // Inbounds without sniffing, or with sniffing but no destOverride list, are left exactly
        // as built.
        if (sniffing == inbound.end() || !sniffing->contains("destOverride"))
            continue;
        Json &overrides = (*sniffing)["destOverride"];
        // The list is rebuilt in order without any "quic" entries, so ["http","tls","quic"]
        // becomes ["http","tls"].
        Json kept = Json::array();
        for (const Json &protocol : overrides) {
            if (protocol != "quic")
                kept.push_back(protocol);
        }
        overrides = kept;
    }
    return document;
}

// Each test gets its own temporary directory, which holds the geo data, the written configurations
// and the engine logs. The fixture also keeps the environment that every started engine inherits.
class V2rayJudge : public testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP inside SetUp ends setup and skips the test body.
        if (!QFile::exists(kV2ray))
            GTEST_SKIP() << "v2ray is not installed";
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(writeGeoData(m_dir.path()));
        m_environment = QProcessEnvironment::systemEnvironment();
        // The engine looks for geoip.dat and geosite.dat in the directory this variable names, so
        // it finds the files written above.
        m_environment.insert(QStringLiteral("V2RAY_LOCATION_ASSET"), m_dir.path());
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // The configuration is written as name.json. An EXPECT, not an ASSERT, is used so the path is
    // still returned and the engine gets to report on whatever was written.
    QString writeConfig(const QString &name, const Json &config) const
    {
        const QString file = path(name + QStringLiteral(".json"));
        EXPECT_TRUE(writeFile(file, QByteArray::fromStdString(dumpJson(config))));
        return file;
    }

    // The output goes to a file: the test blocks on sockets and would never drain a pipe.
    std::unique_ptr<test::GuardedProcess> start(const QString &name, const QStringList &arguments) const
    {
        auto process = std::make_unique<test::GuardedProcess>();
        process->setProcessEnvironment(m_environment);
        // Merged channels send stderr into the same log file, so the engine's errors reach the
        // failure messages.
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardOutputFile(logPath(name));
        process->start(kV2ray, arguments);
        process->waitForStarted(5000);
        return process;
    }

    std::string log(const QString &name) const { return readFile(logPath(name)); }
    // Log and configuration files share the name stem, for example check.log next to checked.json
    // in the same directory.
    QString logPath(const QString &name) const { return path(name + QStringLiteral(".log")); }

    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
};

// ---- every routing mode and tuning switch is read by the engine ----

struct ValidationCase {
    // Case name, used both as the gtest suffix and by the operator<< above.
    const char *name;
    const char *link;
    // May be null, in which case the settings stay at their defaults apart from proxyOnly.
    std::function<void(AppSettings &)> adjust;
    std::optional<SubRouting> routing;
    // Name and value pairs for ProviderParams; an empty list means no parameters object is passed
    // at all.
    std::vector<std::pair<const char *, const char *>> params;
};

class ConfigurationValidationTest : public V2rayJudge, public testing::WithParamInterface<ValidationCase> {};

TEST_P(ConfigurationValidationTest, EngineAcceptsTheDocument)
{
    const ValidationCase &c = GetParam();
    const auto server = parseLink(QString::fromUtf8(c.link));
    ASSERT_TRUE(server);
    AppSettings settings;
    settings.proxyMode = ProxyMode::proxyOnly;
    if (c.adjust)
        c.adjust(settings);
    std::optional<ProviderParams> params;
    // The parameters object is created only when pairs exist, so cases without pairs build with
    // std::nullopt rather than with an empty object.
    if (!c.params.empty()) {
        params.emplace();
        for (const auto &[name, value] : c.params)
            params->set(QString::fromUtf8(name), QString::fromUtf8(value));
    }
    const QString config = ConfigBuilder(settings, TunTarget::linux, params).build(*server, c.routing);
    const QString file = writeConfig(QStringLiteral("checked"), forV2ray(config));

    // With -test the engine only checks the document and exits. The failure message carries both
    // the generated document and the engine's own explanation.
    const auto check = start(QStringLiteral("check"), {QStringLiteral("-test"), QStringLiteral("-config"), file});
    EXPECT_EQ(check->waitForExit(20000), 0) << config.toStdString() << "\n" << log(QStringLiteral("check"));
}

// Mixes geo categories, plain domains and IPs, keyword, regexp and an IPv6 block.
// geosite:category-ru, geosite:cn, geoip:ru and geoip:cn each match a code written by
// writeGeoData.
SubRouting panelRouting()
{
    SubRouting routing;
    routing.directSites = {QStringLiteral("geosite:category-ru"), QStringLiteral("bank.example")};
    routing.directIp = {QStringLiteral("geoip:ru"), QStringLiteral("198.51.100.7")};
    routing.proxySites = {QStringLiteral("geosite:cn"), QStringLiteral("keyword:video")};
    routing.proxyIp = {QStringLiteral("geoip:cn")};
    routing.blockSites = {QStringLiteral("regexp:^ads\\.")};
    routing.blockIp = {QStringLiteral("2001:db8::/32")};
    routing.domainStrategy = QStringLiteral("IPOnDemand");
    routing.domesticDnsIp = QStringLiteral("77.88.8.1");
    return routing;
}

const char kVlessTcp[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?encryption=none&security=none#judge";
const char kTrojanTlsWs[] = "trojan://secret@127.0.0.1:443?security=tls&sni=a.example&fp=chrome&alpn=h2,http/1.1&type=ws&path=%2Fws#judge";

INSTANTIATE_TEST_SUITE_P(Documents, ConfigurationValidationTest, testing::Values(
    ValidationCase{"GlobalDefaults", kVlessTcp, nullptr, std::nullopt, {}},
    ValidationCase{"RuDirectWithUserRules", kVlessTcp,
        [](AppSettings &s) {
            s.routingMode = RoutingMode::ruDirect;
            // geoip:private and the geosite category in proxyRules resolve against the generated
            // geo data; the other entries are plain domain, full-domain and CIDR forms.
            s.directRules = {QStringLiteral("example.org"), QStringLiteral("full:a.example"), QStringLiteral("10.0.0.0/8"), QStringLiteral("geoip:private")};
            s.proxyRules = {QStringLiteral("keyword:news"), QStringLiteral("fd00::/8"), QStringLiteral("geosite:ru-available-only-inside")};
            // A "# comment" entry sits among real rules, so the built document must still be one
            // the engine accepts.
            s.blockRules = {QStringLiteral("# comment"), QStringLiteral("regexp:tracker"), QStringLiteral("203.0.113.9")};
            s.blockQuic = true;
        },
        std::nullopt, {}},
    ValidationCase{"PanelRoutingForTheLanWithIpv6", kVlessTcp,
        [](AppSettings &s) { s.allowLan = true; s.ipv6 = true; s.torrentDirect = false; }, panelRouting(), {}},
    ValidationCase{"EveryTuningSwitch", kTrojanTlsWs,
        [](AppSettings &s) {
            s.fragment = true;
            s.mux = true;
            s.fingerprint = QStringLiteral("firefox");
            s.logLevel = QStringLiteral("debug");
        },
        std::nullopt, {{"fragmentation-enable", "1"}, {"mux-enable", "1"}, {"mux-tcp-connections", "4"}, {"sniffing-enable", "0"}}}),
    [](const testing::TestParamInfo<ValidationCase> &info) { return std::string(info.param.name); });

TEST_F(V2rayJudge, EngineAcceptsAFullConfigurationDocument)
{
    // A complete vmess document handed to fromRaw; its geosite:cn rule needs the generated geo
    // data to pass -test.
    const Json full = Json::parse(R"({"log":{"loglevel":"debug"},"outbounds":[{"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"127.0.0.1","port":443,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":0}]}]}}],"routing":{"domainStrategy":"AsIs","rules":[{"type":"field","domain":["geosite:cn"],"outboundTag":"direct"}]}})");
    AppSettings settings;
    settings.proxyMode = ProxyMode::proxyOnly;
    const Json config = ConfigBuilder(settings, TunTarget::linux).fromRaw(full);
    // dumpJson, then fromStd, then forV2ray round-trips the document through text so the quic
    // filter can run on it.
    const QString file = writeConfig(QStringLiteral("full"), forV2ray(fromStd(dumpJson(config))));
    const auto check = start(QStringLiteral("check"), {QStringLiteral("-test"), QStringLiteral("-config"), file});
    EXPECT_EQ(check->waitForExit(20000), 0) << dumpJson(config) << "\n" << log(QStringLiteral("check"));
}

// ---- traffic through the generated client ----

enum class Kind { vmess, vless, trojan, shadowsocks, socks };

struct TrafficCase {
    const char *name;
    Kind kind;
    // Only ws changes the far end's stream settings and the link's transport; any other value is
    // treated as tcp.
    const char *network;  // "tcp" or "ws"
    bool mux;
};

std::string base64(const std::string &text)
{
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

// Each link points at the far end's port with credentials that serverConfig accepts. shadowsocks
// and socks links carry no transport, so they are always tcp.
std::string shareLink(Kind kind, const std::string &network, int port)
{
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string transport = "&type=" + network + "&path=%2Fzevi#judge";
    switch (kind) {
    case Kind::vmess: {
        // The vmess link is base64 of a JSON body; net and path mirror the transport suffix used
        // by vless and trojan.
        Json body = Json::object();
        body["v"] = "2";
        body["ps"] = "judge";
        body["add"] = "127.0.0.1";
        body["port"] = std::to_string(port);
        body["id"] = kUuid;
        body["aid"] = "0";
        body["scy"] = "auto";
        body["net"] = network;
        body["type"] = "none";
        body["path"] = "/zevi";
        // An empty tls field keeps the client unencrypted, matching the far end, which has no TLS
        // settings.
        body["tls"] = "";
        return "vmess://" + base64(dumpJson(body));
    }
    case Kind::vless:
        return std::string("vless://") + kUuid + "@" + address + "?encryption=none&security=none" + transport;
    case Kind::trojan:
        return "trojan://secret@" + address + "?security=none" + transport;
    case Kind::shadowsocks:
        // The base64 text encodes method:password, matching the aes-128-gcm method and the secret
        // password of the far end.
        return "ss://" + base64("aes-128-gcm:secret") + "@" + address + "#judge";
    case Kind::socks:
        return "socks://" + base64("judge:secret") + "@" + address + "#judge";
    }
    // Not reached for any Kind value; it gives the function a return on every path.
    return {};
}

// The far end: one inbound of the link's kind, and a freedom outbound that sends everything to the
// web server, whatever the address asked for.
Json serverConfig(Kind kind, const std::string &network, int port, int webPort)
{
    Json inbound = Json::object();
    inbound["listen"] = "127.0.0.1";
    inbound["port"] = port;
    switch (kind) {
    case Kind::vmess:
        inbound["protocol"] = "vmess";
        inbound["settings"] = Json::parse(std::string(R"({"clients":[{"id":")") + kUuid + R"(","alterId":0}]})");
        break;
    case Kind::vless:
        inbound["protocol"] = "vless";
        inbound["settings"] = Json::parse(std::string(R"({"clients":[{"id":")") + kUuid + R"("}],"decryption":"none"})");
        break;
    case Kind::trojan:
        inbound["protocol"] = "trojan";
        inbound["settings"] = Json::parse(R"({"clients":[{"password":"secret"}]})");
        break;
    case Kind::shadowsocks:
        inbound["protocol"] = "shadowsocks";
        inbound["settings"] = Json::parse(R"({"method":"aes-128-gcm","password":"secret","network":"tcp,udp"})");
        break;
    case Kind::socks:
        inbound["protocol"] = "socks";
        inbound["settings"] = Json::parse(R"({"auth":"password","accounts":[{"user":"judge","pass":"secret"}]})");
        break;
    }
    // The ws path /zevi matches the path every ws share link carries.
    inbound["streamSettings"] = network == "ws" ? Json::parse(R"({"network":"ws","wsSettings":{"path":"/zevi"}})")
                                                : Json::parse(R"({"network":"tcp"})");
    Json freedom = Json::object();
    freedom["protocol"] = "freedom";
    // redirect replaces every destination, so whatever address the client asks for, the connection
    // lands on the web server.
    freedom["settings"] = Json::object({{"redirect", "127.0.0.1:" + std::to_string(webPort)}});
    Json config = Json::object();
    config["log"] = Json::object({{"loglevel", "warning"}});
    config["inbounds"] = Json::array({inbound});
    config["outbounds"] = Json::array({freedom});
    return config;
}

std::vector<int> distinctFreePorts(size_t count)
{
    // The set drops duplicate ports. Zero is skipped as a failed pick, and after 100 attempts
    // fewer ports than asked may come back, which the caller asserts against.
    std::set<int> ports;
    for (int attempt = 0; ports.size() < count && attempt < 100; ++attempt) {
        if (const int port = test::freeLoopbackPort())
            ports.insert(port);
    }
    return {ports.begin(), ports.end()};
}

class TrafficTest : public V2rayJudge, public testing::WithParamInterface<TrafficCase> {};

TEST_P(TrafficTest, RequestArrivesThroughBothLocalPorts)
{
    const TrafficCase &c = GetParam();
    // The reply body includes the case name, so a matching answer can only come from this test's
    // web server.
    const std::string answer = std::string("zevi-judge-") + c.name;
    const test::TestHttpServerThread web([&](const test::TestHttpRequest &) {
        return test::TestHttpReply{.body = QByteArray::fromStdString(answer)};
    });
    ASSERT_NE(web.port(), 0);
    // Four distinct ports: the far end, a target nobody listens on, the client's SOCKS port and
    // its HTTP port.
    const std::vector<int> ports = distinctFreePorts(4);
    ASSERT_EQ(ports.size(), 4u);
    const int serverPort = ports[0];
    // Nothing listens on the asked-for port: only the far end's redirect reaches the web server,
    // so an answer proves the request went through the proxy.
    const int unusedTarget = ports[1];

    const auto server = parseLink(QString::fromStdString(shareLink(c.kind, c.network, serverPort)));
    ASSERT_TRUE(server);
    AppSettings settings;
    settings.proxyMode = ProxyMode::proxyOnly;
    settings.socksPort = ports[2];
    settings.httpPort = ports[3];
    settings.mux = c.mux;
    const QString config = ConfigBuilder(settings, TunTarget::linux).build(*server, std::nullopt);

    const QString serverFile = writeConfig(QStringLiteral("server"), serverConfig(c.kind, c.network, serverPort, web.port()));
    const QString clientFile = writeConfig(QStringLiteral("client"), forV2ray(config));
    const auto far = start(QStringLiteral("server"), {QStringLiteral("-config"), serverFile});
    const auto client = start(QStringLiteral("client"), {QStringLiteral("-config"), clientFile});
    // Reads the log files when called, so a failure message shows everything both engines had
    // logged up to that point.
    const auto logs = [&] {
        return "client configuration: " + config.toStdString() + "\nserver log:\n" + log(QStringLiteral("server"))
            + "\nclient log:\n" + log(QStringLiteral("client"));
    };
    // Waits up to ten seconds for each port to accept connections before any request is sent,
    // since both engines start asynchronously.
    for (const int port : {serverPort, settings.socksPort, settings.httpPort})
        ASSERT_TRUE(waitUntil([&] { return test::acceptsConnections(port); }, 10000)) << port << "\n" << logs();

    const auto viaSocks = test::httpGetThroughSocks(settings.socksPort, unusedTarget, 10s);
    ASSERT_TRUE(viaSocks) << logs();
    EXPECT_NE(viaSocks->find(answer), std::string::npos) << *viaSocks << "\n" << logs();

    const auto viaHttp = test::httpGetThroughHttpProxy(settings.httpPort, unusedTarget, 10s);
    ASSERT_TRUE(viaHttp) << logs();
    EXPECT_NE(viaHttp->find(answer), std::string::npos) << *viaHttp << "\n" << logs();
    // Exactly two requests, one per local port: nothing else may have reached the web server, not
    // even a retry.
    EXPECT_EQ(web.requests().size(), 2);
}

// Mux is tried only over vless tcp; shadowsocks and socks appear only over tcp because their links
// have no transport field.
INSTANTIATE_TEST_SUITE_P(Links, TrafficTest, testing::Values(
    TrafficCase{"VmessTcp", Kind::vmess, "tcp", false},
    TrafficCase{"VmessWs", Kind::vmess, "ws", false},
    TrafficCase{"VlessTcp", Kind::vless, "tcp", false},
    TrafficCase{"VlessWs", Kind::vless, "ws", false},
    TrafficCase{"VlessTcpMultiplexed", Kind::vless, "tcp", true},
    TrafficCase{"TrojanTcp", Kind::trojan, "tcp", false},
    TrafficCase{"TrojanWs", Kind::trojan, "ws", false},
    TrafficCase{"ShadowsocksTcp", Kind::shadowsocks, "tcp", false},
    TrafficCase{"SocksTcp", Kind::socks, "tcp", false}),
    [](const testing::TestParamInfo<TrafficCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zevi
