#pragma once
// Gives the phone-import screens in QML tests a fixed home network, or none, instead of the
// machine's own interfaces; the page then listens on loopback, where the tests' phone is.

#include "ui/adding/phone_import_server.h"

#include <QObject>

namespace zevi {

class PhoneNetworkDriver : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool online READ online WRITE setOnline NOTIFY onlineChanged)

public:
    static constexpr const char *kAddress = "192.168.1.23";

    explicit PhoneNetworkDriver(QObject *parent = nullptr) : QObject(parent) { setOnline(true); }

    bool online() const { return m_online; }
    void setOnline(bool online)
    {
        m_online = online;
        PhoneImportServer::setDefaultInterfaceSource([online] {
            QList<NetworkInterfaceEntry> interfaces{{QStringLiteral("lo"), {QHostAddress(QHostAddress::LocalHost)}}};
            if (online)
                interfaces.append({QStringLiteral("wlan0"), {QHostAddress(QString::fromLatin1(kAddress))}});
            return interfaces;
        }, QHostAddress(QHostAddress::LocalHost));
        emit onlineChanged();
    }

signals:
    void onlineChanged();

private:
    bool m_online = true;
};

}  // namespace zevi
