// Building the core configuration happens for every connection and every fallback server.

#include "features/subscription/domain/link_parser.h"
#include "features/vpn/config_builder.h"

#include <benchmark/benchmark.h>

namespace {

zevi::AppSettings everyTuningOn()
{
    zevi::AppSettings settings;
    settings.fragment = true;
    settings.mux = true;
    settings.fingerprint = QStringLiteral("firefox");
    settings.blockQuic = true;
    settings.directRules = {QStringLiteral("example.org"), QStringLiteral("10.0.0.0/8"), QStringLiteral("geosite:apple")};
    settings.proxyRules = {QStringLiteral("domain:youtube.com"), QStringLiteral("1.1.1.1")};
    settings.blockRules = {QStringLiteral("geosite:category-ads")};
    return settings;
}

zevi::ProviderParams providerTuning()
{
    zevi::ProviderParams params;
    params.set(QStringLiteral("fragmentation-enable"), QStringLiteral("1"));
    params.set(QStringLiteral("fragmentation-packets"), QStringLiteral("tlshello"));
    params.set(QStringLiteral("mux-enable"), QStringLiteral("true"));
    params.set(QStringLiteral("mux-tcp-connections"), QStringLiteral("4"));
    params.set(QStringLiteral("sniffing-enable"), QStringLiteral("1"));
    return params;
}

void BM_BuildVlessEveryTuning(benchmark::State &state)
{
    const auto server = zevi::parseLink(QStringLiteral(
        "vless://0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f0@node.example.com:443?type=ws&security=tls&path=%2Fws"
        "&host=cdn.example.com&sni=node.example.com&fp=chrome&alpn=h2,http/1.1#Frankfurt"));
    const zevi::AppSettings settings = everyTuningOn();
    const zevi::ProviderParams params = providerTuning();
    if (!server) {
        state.SkipWithError("link did not parse");
        return;
    }
    for (auto _ : state) {
        const zevi::ConfigBuilder builder(settings, zevi::TunTarget::linux, params);
        benchmark::DoNotOptimize(builder.build(*server));
    }
}

zevi::Json fullConfigWithOutbounds(int count)
{
    zevi::Json outbounds = zevi::Json::array();
    for (int i = 0; i < count; ++i) {
        zevi::Json outbound = zevi::Json::parse(R"({"protocol":"vless","settings":{"vnext":[{"address":"node.example.com","port":443,"users":[{"id":"0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f0","encryption":"none","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"www.example.org","fingerprint":"chrome","publicKey":"PUBLICKEY","shortId":"abcd"}}})");
        outbound["tag"] = i == 0 ? std::string("proxy") : "node-" + std::to_string(i);
        outbounds.push_back(std::move(outbound));
    }
    zevi::Json config = zevi::Json::object();
    config["remarks"] = "Balanced";
    config["outbounds"] = std::move(outbounds);
    config["routing"] = zevi::Json::parse(R"({"domainStrategy":"AsIs","rules":[{"type":"field","outboundTag":"proxy","network":"tcp,udp"}]})");
    return config;
}

void BM_FromRaw50Outbounds(benchmark::State &state)
{
    const zevi::Json config = fullConfigWithOutbounds(50);
    const zevi::ConfigBuilder builder(zevi::AppSettings{}, zevi::TunTarget::linux);
    for (auto _ : state)
        benchmark::DoNotOptimize(builder.fromRaw(config));
}

}  // namespace

BENCHMARK(BM_BuildVlessEveryTuning)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FromRaw50Outbounds)->Unit(benchmark::kMicrosecond);
