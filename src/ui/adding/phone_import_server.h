#pragma once
// The tiny web page on the local network through which a phone hands the desktop a link: one
// listener on the advertised address, a fresh secret path for each opening, a link imported only
// when the user agrees, and nothing kept once the object is gone. Runs on the window's event loop.

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace zevi {

// What the address choice needs to know about one network interface, in the system's order.
struct NetworkInterfaceEntry {
    QString name;
    QList<QHostAddress> addresses;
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
    // A link a phone sent that waits for the user's answer, masked; "" when none waits.
    Q_PROPERTY(QString waitingLink READ waitingLink NOTIFY stateChanged)
    // The page was closed because the screen stayed open too long; `_start` serves it again.
    Q_PROPERTY(bool expired READ expired NOTIFY stateChanged)
    // How long a started page is served.
    Q_PROPERTY(int lifetimeMs READ lifetimeMs WRITE setLifetimeMs)

public:
    static constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 64 * 1024;
    static constexpr int kDefaultHeaderTimeoutMs = 3000;
    static constexpr int kDefaultRequestTimeoutMs = 10000;
    static constexpr int kDefaultMaxConnections = 8;
    static constexpr int kMaxConnectionsPerPeer = 2;
    static constexpr int kDefaultLifetimeMs = 10 * 60 * 1000;

    using InterfaceSource = std::function<QList<NetworkInterfaceEntry>()>;

    explicit PhoneImportServer(QObject *parent = nullptr);
    ~PhoneImportServer() override;

    // The private IPv4 address a phone on the same network can reach, skipping VPN devices.
    static std::optional<QString> _localIp(const QList<NetworkInterfaceEntry> &interfaces);
    // The machine's interfaces as QNetworkInterface lists them.
    static QList<NetworkInterfaceEntry> systemInterfaces();
    // Where new servers read the interfaces from, and the address they listen on instead of the
    // advertised one; tests give a fixed table and loopback. Empty source: the system's.
    static void setDefaultInterfaceSource(InterfaceSource source, const QHostAddress &listenAt = {});

    // 16 lower-case hex digits from the system's secure generator.
    static QString makeToken();

    // Starts serving with a new token and port; on failure sets `error`. Restarts if running.
    Q_INVOKABLE void _start();
    // Closes the listener and drops every open connection.
    Q_INVOKABLE void stop();
    // The user's answer to the waiting link: accepting hands it over through `linkReceived`.
    Q_INVOKABLE void acceptLink();
    Q_INVOKABLE void declineLink();
    // The import of the handed-over link is over: later links are accepted again.
    Q_INVOKABLE void finishImport();

    QString address() const { return m_address; }
    QString error() const { return m_error; }
    bool busy() const { return m_busy; }
    QString waitingLink() const;
    bool expired() const { return m_expired; }
    quint16 port() const;
    QString token() const { return m_token; }

    void setInterfaceSource(InterfaceSource source) { m_interfaces = std::move(source); }
    // Listen here rather than on the advertised address (a null address: the advertised one).
    void setListenAddress(const QHostAddress &address) { m_listenAt = address; }
    // A connection must deliver its request line and headers within the first, and its whole
    // request within the second.
    void setHeaderTimeoutMs(int ms) { m_headerTimeoutMs = ms; }
    void setRequestTimeoutMs(int ms) { m_requestTimeoutMs = ms; }
    void setMaxConnections(int count) { m_maxConnections = count; }
    int lifetimeMs() const { return m_lifetimeMs; }
    void setLifetimeMs(int ms) { m_lifetimeMs = ms; }

signals:
    void stateChanged();
    // The user accepted the link a phone sent.
    void linkReceived(const QString &link);

private:
    struct Connection;

    void acceptConnections();
    void readFrom(QTcpSocket *socket);
    void answerHead(QTcpSocket *socket, Connection &connection);
    void answerPost(QTcpSocket *socket, Connection &connection);
    void respond(QTcpSocket *socket, int status, const QByteArray &body, bool headOnly = false);
    void release(const QString &peer);
    void closeListener();
    void setState(const QString &address, const QString &error);

    InterfaceSource m_interfaces;
    QHostAddress m_listenAt;
    QTcpServer *m_listener = nullptr;
    QTimer *m_lifetime = nullptr;
    QString m_token;
    QString m_address;
    QString m_error;
    bool m_busy = false;
    bool m_expired = false;
    QString m_waiting;
    int m_headerTimeoutMs = kDefaultHeaderTimeoutMs;
    int m_requestTimeoutMs = kDefaultRequestTimeoutMs;
    int m_maxConnections = kDefaultMaxConnections;
    int m_lifetimeMs = kDefaultLifetimeMs;
    // Every open connection, answered or not: each holds a descriptor until it is gone.
    QHash<QTcpSocket *, Connection> m_connections;
    QHash<QString, int> m_perPeer;
    // Addresses that loaded the form and have not posted from that load yet, oldest first.
    QStringList m_formLoads;
};

}  // namespace zevi
