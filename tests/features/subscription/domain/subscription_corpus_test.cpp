// Subscription files in the shapes users really paste and panels really serve, read whole.

#include "features/subscription/domain/sub_parser.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include <cctype>
#include <string>
#include <vector>

namespace zevi {
namespace {

QString corpusFile(const char *name)
{
    QFile file(QStringLiteral(ZEVI_TEST_DATA_DIR "/subscriptions/") + QString::fromUtf8(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

// protocol|address|port|network|security|name
std::string summary(const Server &server)
{
    return QStringList{server.protocol, server.address, QString::number(server.port), server.network,
                       server.security, server.name()}
        .join(QLatin1Char('|'))
        .toStdString();
}

struct CorpusCase {
    const char *file;
    std::string first;
    std::vector<std::string> names;  // of every server, in order
};

class SubscriptionCorpus : public testing::TestWithParam<CorpusCase> {};

TEST_P(SubscriptionCorpus, GivesItsServers)
{
    const CorpusCase &c = GetParam();
    const std::vector<Server> servers = parseSubscriptionBody(corpusFile(c.file));
    std::vector<std::string> names;
    for (const Server &server : servers)
        names.push_back(server.name().toStdString());
    EXPECT_EQ(names, c.names);
    ASSERT_FALSE(servers.empty());
    EXPECT_EQ(summary(servers.front()), c.first);
    // Whatever was read is stored as a source that reads back to the same server.
    for (const Server &server : servers) {
        const std::optional<Server> again = serverFromSource(server.source);
        ASSERT_TRUE(again) << server.source.toStdString();
        EXPECT_EQ(again->id(), server.id());
        EXPECT_EQ(again->outbound(), server.outbound());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SubscriptionCorpus,
    testing::Values(
        CorpusCase{"xray-commented.jsonc",
                   "vless|fi-hel-2.example.net|443|tcp|reality|Хельсинки · Reality",
                   {"Хельсинки · Reality"}},
        CorpusCase{"mihomo-proxies.json",
                   "vless|nl-ams.example.org|443|ws|tls|Амстердам WS",
                   {"Амстердам WS", "Франкфурт Hy2", "Прокси офиса", "Trojan"}},
        CorpusCase{"mihomo.yaml",
                   "socks|192.0.2.10|1081|tcp|none|Дом SOCKS",
                   {"Дом SOCKS", "London", "Tokyo"}},
        CorpusCase{"links.txt",
                   "hysteria|de-fra.example.org|443|hysteria|tls|Франкфурт",
                   {"Франкфурт", "XHTTP", "NYC", "London", "Сервер"}},
        CorpusCase{"links.b64",
                   "vless|fi-hel-2.example.net|443|tcp|reality|Helsinki",
                   {"Helsinki", "IPv6 Hy2", "Office"}},
        CorpusCase{"sing-box.json",
                   "vless|se-sto.example.net|443|tcp|reality|Stockholm",
                   {"Stockholm", "socks-home"}},
        CorpusCase{"xray-array.json",
                   "trojan|pl-waw.example.com|443|grpc|tls|Варшава",
                   {"Варшава", "Сервер"}}),
    [](const testing::TestParamInfo<CorpusCase> &info) {
        std::string name;
        for (const char *c = info.param.file; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// The details that decide whether a connection works, not only that a server appeared.
TEST(SubscriptionCorpus, CarriesTheDetailsThroughEveryPath)
{
    const std::vector<Server> commented = parseSubscriptionBody(corpusFile("xray-commented.jsonc"));
    ASSERT_EQ(commented.size(), 1u);
    ASSERT_TRUE(commented[0].fullConfig);
    EXPECT_EQ((*commented[0].fullConfig)["routing"]["rules"][0]["outboundTag"], "direct");
    EXPECT_EQ(commented[0].outbound()["streamSettings"]["realitySettings"]["shortId"], "6ba85179e30d4fc2");

    const std::vector<Server> clash = parseSubscriptionBody(corpusFile("mihomo-proxies.json"));
    ASSERT_EQ(clash.size(), 4u);
    EXPECT_EQ(clash[0].outbound()["streamSettings"]["wsSettings"]["path"], "/ws?ed=2560");
    EXPECT_EQ(clash[1].port, 8443);
    EXPECT_EQ(clash[2].outbound()["settings"]["servers"][0]["users"][0]["pass"], "s3cr:t");
    EXPECT_EQ(clash[3].outbound()["settings"]["servers"][0]["password"], "p@ss word");

    const std::vector<Server> links = parseSubscriptionBody(corpusFile("links.txt"));
    ASSERT_EQ(links.size(), 5u);
    EXPECT_EQ(links[1].outbound()["streamSettings"]["xhttpSettings"]["extra"]["xPaddingBytes"], "100-1000");

    const std::vector<Server> singBox = parseSubscriptionBody(corpusFile("sing-box.json"));
    ASSERT_EQ(singBox.size(), 2u);
    EXPECT_EQ(singBox[1].outbound()["settings"]["servers"][0]["users"][0]["user"], "me");
}

// Share links of every kind, malformed ones among them, read field for field as the reader has
// always read them: mixed-links.expected was written by the earlier reader, one server a line.
TEST(SubscriptionCorpus, MixedLinksReadAsBefore)
{
    std::vector<std::string> lines;
    for (const Server &server : parseSubscriptionBody(corpusFile("mixed-links.txt"))) {
        Json line = Json::object();
        line["source"] = toStd(server.source);
        line["remark"] = toStd(server.remark);
        line["protocol"] = toStd(server.protocol);
        line["address"] = toStd(server.address);
        line["port"] = server.port;
        line["network"] = toStd(server.network);
        line["security"] = toStd(server.security);
        line["outbound"] = server.outbound();
        lines.push_back(dumpJson(line));
    }
    std::vector<std::string> expected;
    for (const QString &line : corpusFile("mixed-links.expected").split(u'\n', Qt::SkipEmptyParts))
        expected.push_back(line.toStdString());
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace zevi
