#pragma once
// Server + subscription routing + settings -> the core's JSON configuration. Pure: a builder is
// made for one call and keeps nothing between calls.

#include "core/common/json.h"
#include "features/settings/app_settings.h"
#include "features/subscription/domain/provider_params.h"
#include "features/subscription/domain/server.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// The project builds with -std=c++20 (no GNU extensions), where `linux` is not a predefined macro.
// In a gnu++ build it expands to 1 and TunTarget::linux would not compile.
#ifdef linux
#error "config_builder.h needs a strict ISO C++ mode (CMAKE_CXX_EXTENSIONS OFF): `linux` is a macro here"
#endif

namespace zevi {

// Input that lacks what a configuration needs (an outbound that is not an object, a full
// configuration without an "outbounds" array, an outbound without "settings" when multiplexing
// has to look at its users...).
class ConfigBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform whose TUN device the configuration describes; this program runs only on Linux.
enum class TunTarget { linux };

class ConfigBuilder {
public:
    ConfigBuilder(const AppSettings &settings, TunTarget target,
                  std::optional<ProviderParams> params = std::nullopt);

    // Compact JSON text. Raise ConfigBuildError on malformed input.
    QString build(const Server &server, const std::optional<SubRouting> &routing = std::nullopt) const;
    QString buildForPing(const Server &server) const;

    // The same documents as objects; the connection code prepares fallback configurations with them.
    Json fromLink(const Server &server, const std::optional<SubRouting> &routing) const;
    Json fromRaw(const Json &fullConfig) const;

private:
    Json base() const;
    Json inbounds() const;
    Json sniffing() const;
    Json tunSettings() const;
    void addRules(Json &rules, const QStringList &lines, const char *tag) const;

    Json proxyOutbound(const Server &server) const;
    void applyMask(Json &outbound) const;
    void applyFingerprint(Json &outbound) const;
    void applyMux(Json &outbound) const;
    void applyProvider(Json &outbound) const;

    std::optional<bool> providerFlag(const char *name) const;
    std::optional<QString> providerText(const char *name) const;

    AppSettings m_settings;
    TunTarget m_target;
    std::optional<ProviderParams> m_params;
};

}  // namespace zevi
