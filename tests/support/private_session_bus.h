#pragma once
// A D-Bus daemon of the test's own, so services and clients can talk without the user's session
// bus (there is none in CI). Stopped with the object.

#include "process_guard.h"

#include <QDBusConnection>
#include <QString>

namespace zevi::test {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    bool started() const { return !m_address.isEmpty(); }
    // Each name is a separate connection to the bus, as a separate process would have.
    QDBusConnection connect(const QString &name);

private:
    GuardedProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

}  // namespace zevi::test
