// The server editor's rules: which rows each kind of server shows, what edits write into the
// outbound, the JSON blocks and the dirty mark.

#include "features/subscription/domain/link_parser.h"
#include "ui/servers/server_editor_state.h"

#include <gtest/gtest.h>

namespace zevi {
namespace {

Server parsed(const QString &link)
{
    const auto server = parseLink(link);
    EXPECT_TRUE(server) << link.toStdString();
    return server.value_or(Server{});
}

Server withOutbound(const char *protocol, const char *outbound)
{
    Server server;
    server.protocol = QString::fromLatin1(protocol);
    server.remark = QStringLiteral("Сервер");
    server.setOutbound(*parseJson(std::string_view(outbound)));
    return server;
}

QStringList titles(ServerEditState &state, int section)
{
    QStringList result;
    for (const EditorRow &row : state.sections()[size_t(section)].rows)
        result << row.title;
    return result;
}

const EditorRow *rowOf(ServerEditState &state, const QString &key)
{
    static std::vector<EditorSection> keep;
    keep = state.sections();
    for (const EditorSection &section : keep) {
        for (const EditorRow &row : section.rows) {
            if (row.key == key)
                return &row;
        }
    }
    return nullptr;
}

const QString vmess = QStringLiteral(
    "vmess://eyJ2IjoiMiIsInBzIjoiVk0iLCJhZGQiOiJ2bS5leGFtcGxlLmNvbSIsInBvcnQiOiI0NDMiLCJpZCI6IjExMTExMTExLTIyMjItMzMzMy00NDQ0LTU1NTU1NTU1NTU1NSIsImFpZCI6IjAiLCJuZXQiOiJ0Y3AiLCJ0eXBlIjoibm9uZSIsInRscyI6IiJ9");

TEST(ServerEditState, ProtocolRowsFollowTheOutbound)
{
    struct Case {
        Server server;
        QStringList rows;
    };
    const std::vector<Case> cases = {
        {parsed(vmess), {"Имя", "Адрес сервера", "Порт", "UUID"}},
        {parsed(QStringLiteral("vless://11111111-2222-3333-4444-555555555555@vl.example.com:443?security=none#VL")),
         {"Имя", "Адрес сервера", "Порт", "UUID", "Поток"}},
        {withOutbound("shadowsocks", R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"ss.example.com","port":8388,"method":"aes-128-gcm","password":"pw"}]}})"),
         {"Имя", "Адрес сервера", "Порт", "Пароль", "Шифрование"}},
        {withOutbound("wireguard", R"({"protocol":"wireguard","settings":{"secretKey":"k","peers":[{"endpoint":"wg.example.com:51820"}]}})"), {"Имя"}},
        {withOutbound("hysteria", R"({"protocol":"hysteria","settings":{"address":"hy.example.com","port":443}})"), {"Имя"}},
    };
    for (const Case &item : cases) {
        ServerEditState state(item.server);
        EXPECT_EQ(titles(state, 1), item.rows) << item.server.protocol.toStdString();
    }
    ServerEditState vlessState(cases[1].server);
    EXPECT_EQ(rowOf(vlessState, QStringLiteral("flow"))->value, QStringLiteral("Нет"));
    ServerEditState hysteria(cases[4].server);
    EXPECT_EQ(rowOf(hysteria, QStringLiteral("protocol"))->value, QStringLiteral("Hysteria2"));
}

TEST(ServerEditState, ReadingCreatesTheEmptyObjectsRowsWriteInto)
{
    ServerEditState state(withOutbound("trojan", R"({"protocol":"trojan","tag":"proxy"})"));
    state.sections();
    EXPECT_EQ(state.outbound(), *parseJson(std::string_view(
                                     R"({"protocol":"trojan","tag":"proxy","settings":{},"streamSettings":{"tcpSettings":{}}})")));
    EXPECT_FALSE(state.dirty());
}

TEST(ServerEditState, NetworkAndSecurityRowsWriteTheirObjects)
{
    ServerEditState state(withOutbound("vless", R"({"protocol":"vless","keep":1,"streamSettings":{"network":"tcp"}})"));
    EXPECT_EQ(titles(state, 2), (QStringList{"Сеть", "Header type", "FinalMask"}));

    state.pick(QStringLiteral("network"), QStringLiteral("h2"));
    EXPECT_TRUE(state.dirty());
    EXPECT_EQ(titles(state, 2), (QStringList{"Сеть", "Хост", "Путь", "FinalMask"}));
    state.editText(QStringLiteral("host"), QStringLiteral("  cdn.example.com "));
    state.editText(QStringLiteral("path"), QString());
    const Json &stream = state.outbound()["streamSettings"];
    EXPECT_EQ(stream["httpSettings"], (Json{{"host", "cdn.example.com"}, {"path", ""}}));

    state.pick(QStringLiteral("network"), QStringLiteral("xhttp"));
    EXPECT_EQ(titles(state, 2), (QStringList{"Сеть", "Хост", "Путь", "Режим XHTTP", "FinalMask"}));
    EXPECT_EQ(rowOf(state, QStringLiteral("xhttpMode"))->value, QStringLiteral("Авто"));

    state.pick(QStringLiteral("security"), QStringLiteral("tls"));
    EXPECT_EQ(titles(state, 3), (QStringList{"TLS", "Отпечаток", "Имя сервера", "ALPN", "Разрешить небезопасный"}));
    EXPECT_EQ(rowOf(state, QStringLiteral("fingerprint"))->value, QStringLiteral("Chrome"));
    EXPECT_EQ(rowOf(state, QStringLiteral("alpn"))->value, QStringLiteral("h2,http/1.1"));
    state.editText(QStringLiteral("alpn"), QStringLiteral(",h2, ,http/1.1"));
    state.setSwitch(QStringLiteral("allowInsecure"), true);
    EXPECT_EQ(state.outbound()["streamSettings"]["tlsSettings"],
              (Json{{"alpn", Json::array({"", "h2", "", "http/1.1"})}, {"allowInsecure", true}}));
    state.editText(QStringLiteral("alpn"), QStringLiteral("  "));
    EXPECT_FALSE(state.outbound()["streamSettings"]["tlsSettings"].contains("alpn"));

    // Reality writes its own object and leaves the TLS one as it was.
    state.pick(QStringLiteral("security"), QStringLiteral("reality"));
    EXPECT_EQ(titles(state, 3), (QStringList{"TLS", "Отпечаток", "Имя сервера", "Публичный ключ", "Short ID", "SpiderX", "mldsa65Verify"}));
    state.editText(QStringLiteral("publicKey"), QStringLiteral("pk"));
    state.editText(QStringLiteral("mldsa65Verify"), QString());
    EXPECT_EQ(state.outbound()["streamSettings"]["realitySettings"], (Json{{"publicKey", "pk"}}));
    EXPECT_EQ(state.outbound()["streamSettings"]["tlsSettings"], (Json{{"allowInsecure", true}}));
    EXPECT_EQ(state.outbound()["keep"], 1);

    state.pick(QStringLiteral("network"), QStringLiteral("tcp"));
    state.pick(QStringLiteral("headerType"), QStringLiteral("http"));
    EXPECT_EQ(state.outbound()["streamSettings"]["tcpSettings"]["header"], (Json{{"type", "http"}}));
}

TEST(ServerEditState, PortKeepsItsValueUnlessAnInteger)
{
    ServerEditState state(parsed(vmess));
    state.editText(QStringLiteral("port"), QStringLiteral("8443"));
    EXPECT_EQ(state.outbound()["settings"]["vnext"][0]["port"], 8443);
    state.editText(QStringLiteral("port"), QStringLiteral("84x"));
    EXPECT_EQ(state.outbound()["settings"]["vnext"][0]["port"], 8443);
    state.editText(QStringLiteral("uuid"), QStringLiteral("abc"));
    EXPECT_EQ(state.outbound()["settings"]["vnext"][0]["users"][0]["id"], "abc");
}

TEST(ServerEditState, JsonBlocks)
{
    ServerEditState state(parsed(vmess));
    const Json before = state.outbound();
    EXPECT_FALSE(state.editJson(QStringLiteral("finalmask"), QStringLiteral("{\"a\": ")));
    EXPECT_FALSE(state.dirty());

    EXPECT_TRUE(state.editJson(QStringLiteral("finalmask"), QStringLiteral("{\"tcp\": [1]}")));
    EXPECT_EQ(state.outbound()["streamSettings"]["finalmask"], (Json{{"tcp", Json::array({1})}}));
    EXPECT_EQ(rowOf(state, QStringLiteral("finalmask"))->value, QStringLiteral("{\n  \"tcp\": [\n    1\n  ]\n}"));
    EXPECT_TRUE(state.editJson(QStringLiteral("finalmask"), QStringLiteral("  ")));
    EXPECT_FALSE(state.outbound()["streamSettings"].contains("finalmask"));
    EXPECT_EQ(rowOf(state, QStringLiteral("finalmask"))->value, QStringLiteral("Не задано"));

    // An array is JSON but not an outbound: the edit counts, the object stays.
    const Json current = state.outbound();
    EXPECT_TRUE(state.editJson(QStringLiteral("outbound"), QStringLiteral("[1, 2]")));
    EXPECT_TRUE(state.dirty());
    EXPECT_EQ(state.outbound(), current);
    EXPECT_TRUE(state.editJson(QStringLiteral("outbound"), QStringLiteral(R"({"protocol":"freedom"})")));
    EXPECT_EQ(state.outbound(), (Json{{"protocol", "freedom"}}));
}

TEST(ServerEditState, NameAndShownValues)
{
    Server server = parsed(vmess);
    server.remark = QStringLiteral("🇩🇪 Германия");
    ServerEditState state(server);
    EXPECT_EQ(rowOf(state, QStringLiteral("name"))->current, QStringLiteral("🇩🇪 Германия"));
    state.editText(QStringLiteral("name"), QStringLiteral(" Мой "));
    EXPECT_EQ(state.name(), QStringLiteral("Мой"));

    EXPECT_EQ(ServerEditState::shown(QString(26, u'x')), QString(26, u'x'));
    EXPECT_EQ(ServerEditState::shown(QString(30, u'x')), QString(25, u'x') + QStringLiteral("…"));
    EXPECT_EQ(ServerEditState::shown(QString()), QStringLiteral("Не задано"));
    EXPECT_EQ(ServerEditState::shown(QString(), QStringLiteral("h2,http/1.1")), QStringLiteral("h2,http/1.1"));
}

TEST(ServerEditState, EveryEditMarksDirtyEvenWithoutChange)
{
    ServerEditState state(parsed(vmess));
    EXPECT_FALSE(state.dirty());
    state.pick(QStringLiteral("network"), QStringLiteral("tcp"));
    EXPECT_TRUE(state.dirty());
}

}  // namespace
}  // namespace zevi
