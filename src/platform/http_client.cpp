#include "platform/http_client.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <curl/curl.h>

#include <algorithm>
#include <coroutine>
#include <limits>
#include <cstring>
#include <mutex>
#include <vector>

namespace zevi {

namespace {

QString &testCaBundle()
{
    static QString path;
    return path;
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// What the awaiting coroutine shares with the client; outlives the client when it is destroyed
// with requests in flight.
struct HttpClient::Pending {
    HttpResponse response;
    std::optional<HttpError> error;
    bool done = false;
    std::coroutine_handle<> waiter;
};

struct HttpClient::Transfer {
    HttpClient *client = nullptr;
    CURL *easy = nullptr;
    curl_slist *requestHeaders = nullptr;
    curl_slist *connectTo = nullptr;
    std::shared_ptr<Pending> pending;
    qint64 headerBytes = 0;
    std::optional<QString> overLimit;  // why a callback refused data
    bool idleArmed = false;
    qint64 lastActivity = 0;
    curl_off_t seenDown = -1;
    curl_off_t seenUp = -1;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(requestHeaders);
        curl_slist_free_all(connectTo);
    }

    void touch() { lastActivity = client->m_clock.elapsed(); }
};

namespace {

// Holds a plain pointer and is awaited as a named variable: g++ 12 may destroy a temporary in a
// co_await expression twice.
struct PendingAwaiter {
    HttpClient::Pending *pending;
    bool await_ready() const noexcept { return pending->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    void await_resume() const noexcept {}
};

size_t onBody(char *data, size_t size, size_t count, void *userp)
{
    auto *t = static_cast<HttpClient::Transfer *>(userp);
    const size_t length = size * count;
    HttpResponse &response = t->pending->response;
    if (response.body.size() + qint64(length) > t->client->options().maxBodyBytes) {
        t->overLimit = QStringLiteral("response body exceeds %1 bytes").arg(t->client->options().maxBodyBytes);
        return 0;
    }
    response.body.append(data, qsizetype(length));
    t->touch();
    if (const auto &report = t->client->options().onProgress) {
        // A redirect's or an error page's body is not the download being watched.
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t total = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        if (status >= 200 && status < 300)
            report(response.body.size(), qint64(total));
    }
    return length;
}

size_t onHeaderLine(char *data, size_t size, size_t count, void *userp)
{
    auto *t = static_cast<HttpClient::Transfer *>(userp);
    const size_t length = size * count;
    HttpResponse &response = t->pending->response;
    QByteArrayView line(data, qsizetype(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);

    // A status line opens a new response (a redirect hop, a 1xx or a proxy's answer): only the
    // last one's headers and body are kept.
    if (line.startsWith("HTTP/")) {
        response.headers.clear();
        response.body.clear();
        t->headerBytes = 0;
    }
    t->headerBytes += qint64(length);
    if (t->headerBytes > t->client->options().maxHeaderBytes) {
        t->overLimit = QStringLiteral("response headers exceed %1 bytes").arg(t->client->options().maxHeaderBytes);
        return 0;
    }
    t->touch();

    if (line.isEmpty() || line.startsWith("HTTP/"))
        return length;
    if ((line.front() == ' ' || line.front() == '\t') && !response.headers.isEmpty()) {
        // Obsolete line folding: the line continues the previous value.
        QByteArray &value = response.headers.last().second;
        value.append(' ').append(line.trimmed().toByteArray());
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return length;
    response.headers.append({line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    return length;
}

int onProgress(void *userp, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto *t = static_cast<HttpClient::Transfer *>(userp);
    // Bytes of a redirect's body are counted here although they never reach onBody.
    if (downloaded != t->seenDown || uploaded != t->seenUp) {
        t->seenDown = downloaded;
        t->seenUp = uploaded;
        t->touch();
    }
    return 0;
}

HttpErrorKind classify(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpErrorKind::nameResolution;
    case CURLE_OPERATION_TIMEDOUT:
        // The only limit given to curl itself is the connect time-out.
        return HttpErrorKind::connectTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return HttpErrorKind::tls;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_PROXY:
        return HttpErrorKind::connection;
    case CURLE_FILESIZE_EXCEEDED:
    // libcurl 7.88 reports a single header line over its own 100 KiB limit this way.
    case CURLE_OUT_OF_MEMORY:
        return HttpErrorKind::tooLarge;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpErrorKind::tooManyRedirects;
    default:
        return HttpErrorKind::other;
    }
}

}  // namespace

HttpError::HttpError(HttpErrorKind kind, const QString &detail)
    : std::runtime_error(std::string(toString(kind)) + ": " + detail.toStdString()), m_kind(kind), m_detail(detail)
{
}

bool HttpError::isTransport() const
{
    switch (m_kind) {
    case HttpErrorKind::nameResolution:
    case HttpErrorKind::connectTimeout:
    case HttpErrorKind::receiveTimeout:
    case HttpErrorKind::tls:
    case HttpErrorKind::connection:
        return true;
    default:
        return false;
    }
}

const char *toString(HttpErrorKind kind)
{
    switch (kind) {
    case HttpErrorKind::nameResolution: return "name resolution";
    case HttpErrorKind::connectTimeout: return "connect time-out";
    case HttpErrorKind::receiveTimeout: return "receive time-out";
    case HttpErrorKind::tls: return "TLS";
    case HttpErrorKind::connection: return "connection";
    case HttpErrorKind::tooLarge: return "too large";
    case HttpErrorKind::tooManyRedirects: return "too many redirects";
    case HttpErrorKind::cancelled: return "cancelled";
    case HttpErrorKind::other: return "other";
    }
    return "other";
}

QString HttpResponse::text() const
{
    return QString::fromUtf8(body);
}

std::optional<QByteArray> HttpResponse::rawHeader(QByteArrayView name) const
{
    std::optional<QByteArray> value;
    for (const auto &[key, v] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (value)
            value->append(", ").append(v);
        else
            value = v;
    }
    return value;
}

std::optional<QString> HttpResponse::header(QByteArrayView name) const
{
    if (auto raw = rawHeader(name))
        return QString::fromLatin1(*raw);
    return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    initCurlOnce();
    m_clock.start();
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &HttpClient::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &HttpClient::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);

    m_curlTimer.setSingleShot(true);
    connect(&m_curlTimer, &QTimer::timeout, this, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &HttpClient::expireIdle);
}

HttpClient::~HttpClient()
{
    close();
    curl_multi_cleanup(m_multi);
    m_multi = nullptr;
}

void HttpClient::close()
{
    while (!m_transfers.empty())
        finish(m_transfers.begin()->second.get(), HttpError(HttpErrorKind::cancelled, QStringLiteral("request cancelled")));
}

void HttpClient::setCaBundleForTests(const QString &pemPath)
{
    testCaBundle() = pemPath;
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpHeaders headers)
{
    return send("GET", std::move(url), {}, std::move(headers));
}

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, QByteArray body, QByteArray contentType, HttpHeaders headers)
{
    headers.append({"Content-Type", std::move(contentType)});
    return send("POST", std::move(url), std::move(body), std::move(headers));
}

QCoro::Task<HttpResponse> HttpClient::send(QByteArray method, QUrl url, QByteArray body, HttpHeaders headers)
{
    std::shared_ptr<Pending> pending = start(method, url, body, headers);
    PendingAwaiter awaiter{pending.get()};
    co_await awaiter;
    // `this` may be gone by now: only the shared state is read.
    if (pending->error)
        throw *pending->error;
    co_return std::move(pending->response);
}

std::shared_ptr<HttpClient::Pending> HttpClient::start(const QByteArray &method, const QUrl &url,
                                                       const QByteArray &body, const HttpHeaders &headers)
{
    auto pending = std::make_shared<Pending>();
    auto fail = [&](const QString &detail) {
        pending->error = HttpError(HttpErrorKind::other, detail);
        pending->done = true;
        return pending;
    };
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return fail(QStringLiteral("malformed address"));
    if (scheme != u"http" && scheme != u"https")
        return fail(QStringLiteral("unsupported scheme \"%1\"").arg(scheme));

    QByteArray connectTo;
    if (!m_options.connectToIp.isEmpty()) {
        const QHostAddress ip(m_options.connectToIp);
        if (ip.isNull())
            return fail(QStringLiteral("connect-to address is not an IP address"));
        const QByteArray literal = ip.toString().toLatin1();
        // Any host, any port -> this IP, keeping the port of the URL being requested.
        connectTo = "::" + (ip.protocol() == QAbstractSocket::IPv6Protocol ? "[" + literal + "]" : literal) + ":";
    }

    auto transfer = std::make_unique<Transfer>();
    Transfer *t = transfer.get();
    t->client = this;
    t->pending = pending;
    t->easy = curl_easy_init();
    if (!t->easy)
        return fail(QStringLiteral("cannot create a transfer"));
    CURL *easy = t->easy;

    curl_easy_setopt(easy, CURLOPT_URL, url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, m_options.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(std::max(0, m_options.maxRedirects)));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_options.maxBodyBytes));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    if (!m_options.userAgent.isEmpty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, m_options.userAgent.toUtf8().constData());

    // An empty proxy string also keeps curl from taking one from the environment.
    QByteArray proxy = m_options.httpProxy.toUtf8();
    if (!proxy.isEmpty() && !proxy.contains("://"))
        proxy.prepend("http://");
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    if (!connectTo.isEmpty()) {
        t->connectTo = curl_slist_append(nullptr, connectTo.constData());
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, t->connectTo);
    }
    if (const QString &ca = testCaBundle(); !ca.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca.toLocal8Bit().constData());
        curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    }

    for (const auto &[name, value] : headers) {
        // "Name;" is curl's way to send a header with an empty value.
        const QByteArray line = value.isEmpty() ? name + ";" : name + ": " + value;
        t->requestHeaders = curl_slist_append(t->requestHeaders, line.constData());
    }
    if (method == "POST") {
        // Small bodies: waiting for "100 Continue" would only add a round trip.
        t->requestHeaders = curl_slist_append(t->requestHeaders, "Expect:");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.constData());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->requestHeaders);

    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &HttpClient::onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, t);

    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return fail(QStringLiteral("cannot start the transfer"));
    m_transfers.emplace(easy, std::move(transfer));
    return pending;
}

int HttpClient::onConnected(void *userp, char *, char *, int, int)
{
    auto *t = static_cast<Transfer *>(userp);
    t->idleArmed = true;
    t->touch();
    HttpClient *client = t->client;
    if (!client->m_idleTimer.isActive())
        client->m_idleTimer.start(client->m_options.receiveTimeout);
    return CURL_PREREQFUNC_OK;
}

void HttpClient::expireIdle()
{
    const qint64 now = m_clock.elapsed();
    const qint64 limit = m_options.receiveTimeout.count();
    std::vector<Transfer *> expired;
    std::optional<qint64> nextCheck;
    for (const auto &[easy, t] : m_transfers) {
        if (!t->idleArmed)
            continue;
        const qint64 left = t->lastActivity + limit - now;
        if (left <= 0)
            expired.push_back(t.get());
        else
            nextCheck = std::min(nextCheck.value_or(left), left);
    }
    for (Transfer *t : expired)
        finish(t, HttpError(HttpErrorKind::receiveTimeout, QStringLiteral("no data received for %1 ms").arg(limit)));
    if (nextCheck)
        m_idleTimer.start(int(*nextCheck));
}

int HttpClient::onSocket(void *, int fd, int what, void *clientp, void *)
{
    static_cast<HttpClient *>(clientp)->watchSocket(fd, what);
    return 0;
}

int HttpClient::onTimer(void *, long timeoutMs, void *clientp)
{
    auto *client = static_cast<HttpClient *>(clientp);
    // Never drive curl from inside its own callback: the timer fires on the next turn at the earliest.
    if (timeoutMs < 0)
        client->m_curlTimer.stop();
    else
        client->m_curlTimer.start(int(std::min<long>(timeoutMs, std::numeric_limits<int>::max())));
    return 0;
}

void HttpClient::watchSocket(int fd, int what)
{
    auto retire = [](QSocketNotifier *&notifier) {
        if (!notifier)
            return;
        // May be the notifier whose signal is being delivered right now.
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    };
    if (what == CURL_POLL_REMOVE) {
        auto it = m_sockets.find(fd);
        if (it != m_sockets.end()) {
            retire(it->second.read);
            retire(it->second.write);
            m_sockets.erase(it);
        }
        return;
    }
    SocketWatch &watch = m_sockets[fd];
    auto ensure = [&](QSocketNotifier *&notifier, QSocketNotifier::Type type, bool wanted, int event) {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier = new QSocketNotifier(fd, type, this);
            connect(notifier, &QSocketNotifier::activated, this, [this, fd, event] { drive(fd, event); });
        }
        notifier->setEnabled(true);
    };
    ensure(watch.read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT, CURL_CSELECT_IN);
    ensure(watch.write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT, CURL_CSELECT_OUT);
}

void HttpClient::drive(int fd, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, fd, events, &running);
    collectFinished();
}

void HttpClient::collectFinished()
{
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        auto it = m_transfers.find(message->easy_handle);
        if (it == m_transfers.end())
            continue;
        Transfer *t = it->second.get();
        const CURLcode code = message->data.result;
        if (code == CURLE_OK) {
            finish(t, std::nullopt);
            continue;
        }
        if (t->overLimit) {
            finish(t, HttpError(HttpErrorKind::tooLarge, *t->overLimit));
            continue;
        }
        QString detail = QString::fromUtf8(t->errorBuffer).trimmed();
        if (detail.isEmpty())
            detail = QString::fromUtf8(curl_easy_strerror(code));
        finish(t, HttpError(classify(code), detail));
    }
}

void HttpClient::finish(Transfer *t, std::optional<HttpError> error)
{
    std::shared_ptr<Pending> pending = t->pending;
    if (!error) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        pending->response.status = int(status);
        char *effective = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
        if (effective)
            pending->response.finalUrl = QUrl::fromEncoded(effective);
    } else {
        pending->response = {};
    }
    CURL *easy = t->easy;
    curl_multi_remove_handle(m_multi, easy);
    m_transfers.erase(easy);  // cleans up the easy handle

    pending->error = std::move(error);
    pending->done = true;
    if (std::coroutine_handle<> waiter = pending->waiter) {
        // Resume from the event loop, never from inside the client: the coroutine may destroy it.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

}  // namespace zevi
