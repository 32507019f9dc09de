// A program that connects through the backend in proxy mode with the desktop proxy switched on,
// prints "connected" and then waits to be killed: the way to leave behind what a crashed
// program leaves. Arguments: the HTTP and SOCKS ports, then "tun" for VPN mode (through the
// helper when `id` says we are not root). Everything else comes from the
// environment (ZEVI_CORE_DIR, XDG_DATA_HOME, PATH, GSETTINGS_BACKEND...).

#include "core/vpn/desktop_backend.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3 && arguments.size() != 4)
        return 2;
    const bool tun = arguments.value(3) == QStringLiteral("tun");
    const int httpPort = arguments[1].toInt();
    const int socksPort = arguments[2].toInt();

    zevi::DesktopBackendOptions options;
    options.coreHelper = QStringLiteral(ZEVI_CORE_HELPER);
    zevi::DesktopBackend backend(options);
    backend.subscribe(&app, [](const zevi::VpnStatus &status) {
        if (status.state == zevi::VpnState::connected) {
            std::puts("connected");
            std::fflush(stdout);
        } else if (status.state == zevi::VpnState::error) {
            std::printf("error %s\n", status.error.value_or(QString()).toUtf8().constData());
            std::fflush(stdout);
            QCoreApplication::exit(1);
        }
    });

    zevi::VpnProfile profile;
    profile.config = QStringLiteral(
                         R"({"inbounds":[{"tag":"http","listen":"127.0.0.1","port":%1,"protocol":"http"}],)"
                         R"("outbounds":[{"tag":"proxy","protocol":"freedom"}]})")
                         .arg(httpPort);
    profile.serverName = QStringLiteral("crash test");
    profile.mode = tun ? QStringLiteral("tun") : QStringLiteral("proxy");
    profile.systemProxy = true;
    profile.httpPort = httpPort;
    profile.socksPort = socksPort;
    backend.start(profile);
    return app.exec();
}
