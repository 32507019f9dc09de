#pragma once
// Asynchronous HTTP(S) client over libcurl, driven by the Qt event loop of the thread that owns it
// (the main thread). Requests are awaited with co_await; everything, callbacks included, runs on
// that one thread.
//
// Time limits:
//   connectTimeout  name resolution, TCP connect, proxy handshake and TLS handshake of each
//                   connection (libcurl's CURLOPT_CONNECTTIMEOUT_MS).
//   receiveTimeout  the longest silence once the first connection is ready: from sending the
//                   request to the first byte of the answer, and between any two pieces of it
//                   after that. A slow answer that keeps arriving never times out. With redirects
//                   the silence while a new connection is being made counts too.
//
// Failures are thrown as HttpError. Every status code, 4xx and 5xx included, is a response.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

class QSocketNotifier;

namespace zevi {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

enum class HttpErrorKind {
    nameResolution,    // the host name (or the proxy's) could not be resolved
    connectTimeout,    // no connection within the connect time-out
    receiveTimeout,    // connected, but the server fell silent for the receive time-out
    tls,               // certificate rejected or TLS handshake failed
    connection,        // refused, reset or closed early
    tooLarge,          // body or headers over the client's limit
    tooManyRedirects,  // more redirects than allowed, e.g. a loop
    cancelled,         // the client was closed or destroyed while the request was in flight
    other,             // bad address, unsupported scheme, malformed answer and the like
};

class HttpError : public std::runtime_error {
public:
    HttpError(HttpErrorKind kind, const QString &detail);

    HttpErrorKind kind() const { return m_kind; }
    // English, for logs; never contains the request's address.
    QString detail() const { return m_detail; }
    // DNS, time-out, TLS and connection failures: the network let us down, a retry by another
    // route may help. The other kinds are about the request or the answer itself.
    bool isTransport() const;

private:
    HttpErrorKind m_kind;
    QString m_detail;
};

const char *toString(HttpErrorKind kind);

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QUrl finalUrl;      // after redirects
    HttpHeaders headers;  // of the final response, in arrival order, names as sent

    // The body decoded as UTF-8; invalid sequences become U+FFFD.
    QString text() const;
    // Header value by case-insensitive name, raw bytes; repeated headers are joined with ", ".
    std::optional<QByteArray> rawHeader(QByteArrayView name) const;
    // The same, each byte one character (Latin-1), as HTTP defines header text.
    std::optional<QString> header(QByteArrayView name) const;
};

struct HttpClientOptions {
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds receiveTimeout{25000};
    int maxRedirects = 5;                   // 0: a redirect is returned as the response
    qint64 maxBodyBytes = 32 * 1024 * 1024;
    qint64 maxHeaderBytes = 256 * 1024;     // all header lines of one response together
    QString userAgent;                      // empty: no User-Agent unless given as a header
    // Every connection, redirects included, goes to this IP at the port of the URL being
    // requested; the Host header, SNI and certificate checks keep the URL's host name.
    QString connectToIp;
    // "host:port" of an HTTP proxy for every request; empty: direct, environment ignored.
    QString httpProxy;
    // Called as the body of a successful (2xx) answer arrives: bytes so far and the announced
    // length, -1 when unknown. Runs inside the client: it must not call into the client.
    std::function<void(qint64 received, qint64 total)> onProgress;
};

// Needs a QCoreApplication; use it only on the thread that created it. Connections are reused
// within one client and never between clients.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(HttpClientOptions options = {}, QObject *parent = nullptr);
    // Requests still in flight fail with HttpErrorKind::cancelled (see close()).
    ~HttpClient() override;

    const HttpClientOptions &options() const { return m_options; }

    // The request starts at once. The awaiting coroutine is resumed from the event loop, never
    // from inside the client, and the task touches nothing of the client afterwards: the
    // coroutine may destroy the client as soon as it has its answer. A request that cannot start
    // (malformed address, scheme other than http/https) fails at once with HttpErrorKind::other.
    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {});
    QCoro::Task<HttpResponse> post(QUrl url, QByteArray body, QByteArray contentType,
                                   HttpHeaders headers = {});

    // Drops every request in flight and its connections. Their awaiting coroutines resume on a
    // later turn of the event loop with HttpErrorKind::cancelled. A coroutine whose owner may be
    // gone by then must check its guard after the co_await, as with any other await.
    void close();

    // Test-only: trust the certificates in this PEM file instead of the system's, for every client.
    // An empty path restores the system's store.
    static void setCaBundleForTests(const QString &pemPath);

    // Internal; public only for curl's C callbacks.
    struct Pending;
    struct Transfer;

private:
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, QByteArray body, HttpHeaders headers);
    std::shared_ptr<Pending> start(const QByteArray &method, const QUrl &url, const QByteArray &body,
                                   const HttpHeaders &headers);

    static int onSocket(void *easy, int fd, int what, void *clientp, void *socketp);
    static int onTimer(void *multi, long timeoutMs, void *clientp);
    static int onConnected(void *transfer, char *, char *, int, int);
    void watchSocket(int fd, int what);
    void drive(int fd, int events);
    void collectFinished();
    void finish(Transfer *transfer, std::optional<HttpError> error);
    void expireIdle();

    struct SocketWatch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    HttpClientOptions m_options;
    void *m_multi = nullptr;
    QTimer m_curlTimer;   // curl's own deadlines
    QTimer m_idleTimer;   // receive time-outs of all transfers
    QElapsedTimer m_clock;
    std::map<int, SocketWatch> m_sockets;
    std::map<void *, std::unique_ptr<Transfer>> m_transfers;
};

}  // namespace zevi
