#pragma once
// What the files of DesktopBackend share: where the core lives, how it is run, helper time limits.

#include "core/vpn/desktop_backend.h"

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <chrono>

namespace zevi::backend_detail {

inline constexpr std::chrono::seconds kTerminateGrace{3};
inline constexpr std::chrono::seconds kHelperLimit{10};

inline QString corePath()
{
    return DesktopBackend::coreLocation().executable;
}

inline QProcessEnvironment coreEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XRAY_LOCATION_ASSET"), DesktopBackend::coreLocation().assetDir);
    return environment;
}

inline QUrl metricsUrl(quint16 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/debug/vars").arg(port));
}

}  // namespace zevi::backend_detail
