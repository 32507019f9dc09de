// Parsing speed of the subscription formats at realistic provider sizes.

#include "features/subscription/domain/link_parser.h"
#include "features/subscription/domain/sub_parser.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// One link of each kind in turn, each with a distinct host and name.
QString mixedLinks(int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString host = QStringLiteral("node%1.example.com").arg(i);
        const QString name = QStringLiteral("%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt%20") + QString::number(i);
        switch (i % 7) {
        case 0:
            lines << QStringLiteral("vless://0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f%1@%2:443?type=ws&security=tls&path=%2Fws&host=cdn.example.com&sni=%2&fp=chrome#%3")
                         .arg(i % 10).arg(host, name);
            break;
        case 1:
            lines << QStringLiteral("vmess://") + base64(QStringLiteral(R"({"v":"2","ps":"VMess %1","add":"%2","port":"443","id":"0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f0","aid":"0","net":"grpc","type":"none","path":"svc","tls":"tls","sni":"%2"})").arg(i).arg(host));
            break;
        case 2:
            lines << QStringLiteral("trojan://secret%1@%2:443?sni=%2&alpn=h2,http/1.1#%3").arg(i).arg(host, name);
            break;
        case 3:
            lines << QStringLiteral("ss://") + base64(QStringLiteral("chacha20-ietf-poly1305:pass%1").arg(i)) + QStringLiteral("@%1:8388#%2").arg(host, name);
            break;
        case 4:
            lines << QStringLiteral("hy2://auth%1@%2:443,8443-8450/?sni=%2&obfs=salamander&obfs-password=x#%3").arg(i).arg(host, name);
            break;
        case 5:
            lines << QStringLiteral("wg://cHJpdmF0ZWtleQ@%1:51820?publickey=cHVibGlj&address=10.0.0.2/32&reserved=1,2,3&mtu=1280#%2").arg(host, name);
            break;
        default:
            lines << QStringLiteral("vless://0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f0@%1:443?security=reality&pbk=PUBLICKEY&sid=abcd&sni=www.example.org&fp=firefox&flow=xtls-rprx-vision&type=tcp#%2").arg(host, name);
            break;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString clashDocument(int count)
{
    QString yaml = QStringLiteral("port: 7890\nmode: rule\nproxies:\n");
    for (int i = 0; i < count; ++i) {
        switch (i % 4) {
        case 0:
            yaml += QStringLiteral("  - name: \"vless %1\"\n    type: vless\n    server: v%1.example.com\n    port: 443\n    uuid: 0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f0\n    network: ws\n    tls: true\n    servername: v%1.example.com\n    client-fingerprint: chrome\n    ws-opts:\n      path: /ws\n      headers:\n        Host: cdn.example.com\n").arg(i);
            break;
        case 1:
            yaml += QStringLiteral("  - {name: \"ss %1\", type: ss, server: s%1.example.com, port: 8388, cipher: aes-256-gcm, password: \"p%1\"}\n").arg(i);
            break;
        case 2:
            yaml += QStringLiteral("  - name: \"trojan %1\"\n    type: trojan\n    server: t%1.example.com\n    port: 443\n    password: secret\n    sni: t%1.example.com\n    alpn: [h2, http/1.1]\n").arg(i);
            break;
        default:
            yaml += QStringLiteral("  - name: \"vmess %1\"\n    type: vmess\n    server: m%1.example.com\n    port: 443\n    uuid: 0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f0\n    alterId: 0\n    cipher: auto\n    tls: true\n    network: grpc\n    grpc-opts:\n      grpc-service-name: svc\n").arg(i);
            break;
        }
    }
    return yaml;
}

QString singBoxDocument(int count)
{
    QStringList outbounds;
    outbounds << QStringLiteral(R"({"type":"direct","tag":"direct"})");
    for (int i = 0; i < count; ++i) {
        switch (i % 3) {
        case 0:
            outbounds << QStringLiteral(R"({"type":"vless","tag":"vless %1","server":"v%1.example.com","server_port":443,"uuid":"0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f0","flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"www.example.org","utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"PUBLICKEY","short_id":"abcd"}}})").arg(i);
            break;
        case 1:
            outbounds << QStringLiteral(R"({"type":"shadowsocks","tag":"ss %1","server":"s%1.example.com","server_port":8388,"method":"aes-256-gcm","password":"p%1"})").arg(i);
            break;
        default:
            outbounds << QStringLiteral(R"({"type":"trojan","tag":"trojan %1","server":"t%1.example.com","server_port":443,"password":"secret","tls":{"enabled":true,"server_name":"t%1.example.com","alpn":["h2"]},"transport":{"type":"ws","path":"/ws","headers":{"Host":"cdn.example.com"}}})").arg(i);
            break;
        }
    }
    return QStringLiteral(R"({"log":{"level":"warn"},"outbounds":[)") + outbounds.join(QLatin1Char(',')) + QStringLiteral("]}");
}

void runBody(benchmark::State &state, const QString &body, size_t expected)
{
    for (auto _ : state) {
        auto servers = zevi::parseSubscriptionBody(body);
        if (servers.size() != expected) {
            state.SkipWithError("unexpected number of servers");
            break;
        }
        benchmark::DoNotOptimize(servers);
    }
}

void BM_LinkList10k(benchmark::State &state)
{
    runBody(state, mixedLinks(10000), 10000);
}

void BM_LinkListBase64_10k(benchmark::State &state)
{
    runBody(state, base64(mixedLinks(10000)), 10000);
}

void BM_Clash5k(benchmark::State &state)
{
    runBody(state, clashDocument(5000), 5000);
}

void BM_SingBox5k(benchmark::State &state)
{
    runBody(state, singBoxDocument(5000), 5000);
}

}  // namespace

BENCHMARK(BM_LinkList10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkListBase64_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clash5k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingBox5k)->Unit(benchmark::kMillisecond);
