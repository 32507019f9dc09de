// Reading the stored settings happens at every start and every settings change.

#include "features/settings/app_settings.h"

#include <benchmark/benchmark.h>

namespace {

void BM_SettingsFromJson(benchmark::State &state)
{
    zevi::AppSettings settings;
    settings.directRules = {QStringLiteral("example.org"), QStringLiteral("10.0.0.0/8")};
    settings.proxyRules = {QStringLiteral("geosite:youtube")};
    settings.proxyMode = zevi::ProxyMode::proxyOnly;
    const zevi::Json stored = settings.toJson();
    for (auto _ : state) {
        auto read = zevi::AppSettings::fromJson(stored);
        if (!read) {
            state.SkipWithError("settings did not read back");
            break;
        }
        benchmark::DoNotOptimize(read);
    }
}

}  // namespace

BENCHMARK(BM_SettingsFromJson)->Unit(benchmark::kMicrosecond);
