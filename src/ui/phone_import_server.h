#pragma once
// The tiny web page on the local network through which a phone hands the desktop a link: one
// listener on all IPv4 interfaces, a fresh secret path for each opening, and nothing kept once the
// object is gone. Runs on the window's event loop.

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace zevi {

// What the address choice needs to know about one network interface, in the system's order.
struct NetworkInterfaceEntry {
    QString name;
    QList<QHostAddress> addresses;
};

// The parts of a request the page looks at.
struct PhoneRequest {
    QByteArray method;
    QByteArray target;  // path with an optional query
    QByteArray body;
};

struct PhoneResponse {
    int status = 200;
    QByteArray body;
    // The trimmed "link" of a POST to the right address; empty when there is nothing to import.
    QString link;
};

class PhoneImportServer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // "http://<address>:<port>/<token>" while serving, else empty.
    Q_PROPERTY(QString address READ address NOTIFY stateChanged)
    // The sentence to show when the page cannot be served, else empty.
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    // Set when a link has been handed over and its import has not been finished yet.
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)

public:
    static constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 64 * 1024;
    static constexpr int kDefaultRequestTimeoutMs = 10000;
    static constexpr int kDefaultMaxConnections = 8;

    using InterfaceSource = std::function<QList<NetworkInterfaceEntry>()>;

    explicit PhoneImportServer(QObject *parent = nullptr);
    ~PhoneImportServer() override;

    // The private IPv4 address a phone on the same network can reach, skipping VPN devices.
    static std::optional<QString> _localIp(const QList<NetworkInterfaceEntry> &interfaces);
    // The machine's interfaces as QNetworkInterface lists them.
    static QList<NetworkInterfaceEntry> systemInterfaces();
    // Where new servers read the interfaces from; tests give a fixed table. Empty: the system's.
    static void setDefaultInterfaceSource(InterfaceSource source);

    // 16 lower-case hex digits from the system's secure generator.
    static QString makeToken();
    static PhoneResponse _handle(const PhoneRequest &request, const QString &token);

    // Starts serving with a new token and port; on failure sets `error`. Restarts if running.
    Q_INVOKABLE void _start();
    // Closes the listener and drops every open connection.
    Q_INVOKABLE void stop();
    // The import of the handed-over link is over: later links are accepted again.
    Q_INVOKABLE void finishImport();

    QString address() const { return m_address; }
    QString error() const { return m_error; }
    bool busy() const { return m_busy; }
    quint16 port() const;
    QString token() const { return m_token; }

    void setInterfaceSource(InterfaceSource source) { m_interfaces = std::move(source); }
    // A connection that has not delivered its whole request by then is dropped.
    void setRequestTimeoutMs(int ms) { m_requestTimeoutMs = ms; }
    void setMaxConnections(int count) { m_maxConnections = count; }

signals:
    void stateChanged();
    // A phone posted a non-empty link; sent after its confirmation page went out.
    void linkReceived(const QString &link);

private:
    void acceptConnections();
    void readFrom(QTcpSocket *socket);
    void respond(QTcpSocket *socket, int status, const QByteArray &body, bool wholeRequestRead);
    void setState(const QString &address, const QString &error);

    struct Pending;

    InterfaceSource m_interfaces;
    QTcpServer *m_listener = nullptr;
    QString m_token;
    QString m_address;
    QString m_error;
    bool m_busy = false;
    int m_requestTimeoutMs = kDefaultRequestTimeoutMs;
    int m_maxConnections = kDefaultMaxConnections;
    // Connections whose request has not been answered yet.
    QHash<QTcpSocket *, Pending> m_pending;
};

}  // namespace zevi
