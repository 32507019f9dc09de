/*
 * Exercises HttpClient end to end against loopback TestHttpServer instances, each scripted by a
 * handler that turns the recorded request into a canned reply. Every request coroutine is driven
 * to completion by await, which turns a thrown HttpError into the second alternative of Outcome,
 * so tests inspect results and failures alike through responseOf, errorKindOf and describe. The
 * cases cover status and body pass-through, header lookup, redirects, time-outs, failure
 * classification, size limits, pinned connect addresses with TLS, proxying and cancellation when a
 * client is destroyed. Most clients use quick() options so that a hang fails within seconds.
 */
#include "platform/http_client.h"

#include "support/loopback_net.h"
#include "support/test_certificates.h"
#include "support/test_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <variant>

namespace zevi {
namespace {

using test::TestHttpReply;
using test::TestHttpRequest;
using test::TestHttpServer;
using namespace std::chrono_literals;

using Outcome = std::variant<HttpResponse, HttpError>;

// Wraps the request in a coroutine that awaits it and catches only HttpError, then blocks on
// QCoro::waitFor, which runs an event loop until the wrapper finishes; exceptions of any other
// type are not turned into values here.
Outcome await(QCoro::Task<HttpResponse> task)
{
    // QCoro::waitFor never returns when the task throws, so errors are turned into values first.
    auto settle = [](QCoro::Task<HttpResponse> pending) -> QCoro::Task<Outcome> {
        try {
            co_return co_await std::move(pending);
        } catch (const HttpError &error) {
            co_return error;
        }
    };
    return QCoro::waitFor(settle(std::move(task)));
}

// Text for failure messages: the error's what() for an HttpError, otherwise "status " plus the
// code, e.g. "status 404".
std::string describe(const Outcome &outcome)
{
    if (const auto *error = std::get_if<HttpError>(&outcome))
        return error->what();
    return "status " + std::to_string(std::get<HttpResponse>(outcome).status);
}

// A non-fatal gtest failure plus a default-constructed response lets the test go on, so the
// expectations that follow report what differs instead of std::get throwing.
HttpResponse responseOf(const Outcome &outcome)
{
    if (const auto *response = std::get_if<HttpResponse>(&outcome))
        return *response;
    ADD_FAILURE() << "expected a response, got " << describe(outcome);
    return {};
}

// Yields nullopt for a response, so an EXPECT_EQ against an expected kind fails with a readable
// message instead of needing std::get.
std::optional<HttpErrorKind> errorKindOf(const Outcome &outcome)
{
    if (const auto *error = std::get_if<HttpError>(&outcome))
        return error->kind();
    return std::nullopt;
}

// Two-second connect and receive time-outs bound each wait, so a misbehaving case fails quickly
// instead of stalling the suite.
HttpClientOptions quick()
{
    HttpClientOptions options;
    options.connectTimeout = 2s;
    options.receiveTimeout = 2s;
    return options;
}

TEST(HttpClientTest, PassesEveryStatusAndTheBodyThrough)
{
    const QByteArray body = "ответ сервера";
    // Non-2xx statuses such as 404 and 502 must come back as responses, not as HttpError; a fresh
    // server per status keeps requests() down to the one request made.
    for (int status : {200, 404, 502}) {
        TestHttpServer server([&](const TestHttpRequest &) { return TestHttpReply{.status = status, .body = body}; });
        ASSERT_TRUE(server.listenOnLoopback());
        HttpClient client(quick());

        // The query stays in the request target the server records but is not part of
        // finalUrl.path(): "/sub/abc?x=1" yields the path "/sub/abc".
        const HttpResponse response = responseOf(await(client.get(QUrl(server.baseUrl() + "/sub/abc?x=1"))));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, body);
        // text() must decode the body as UTF-8, which the non-ASCII body makes visible.
        EXPECT_EQ(response.text(), QString::fromUtf8(body));
        EXPECT_EQ(response.finalUrl.path(), "/sub/abc");
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests()[0].target, "/sub/abc?x=1");
    }
}

TEST(HttpClientTest, ReadsResponseHeadersWithoutRegardToCase)
{
    const QByteArray title = "Мой сервис";
    TestHttpServer server([&](const TestHttpRequest &) {
        // Names in mixed case, a non-ASCII value and two Via lines that differ only in case test
        // lookup, decoding and merging.
        return TestHttpReply{.headers = {{"X-Hwid-Limit", "true"},
                                         {"subscription-userinfo", "upload=1; download=2"},
                                         {"Profile-Title", title},
                                         {"Via", "a"},
                                         {"via", "b"}}};
    });
    ASSERT_TRUE(server.listenOnLoopback());
    HttpClient client(quick());

    const HttpResponse response = responseOf(await(client.get(QUrl(server.baseUrl()))));
    EXPECT_EQ(response.header("x-hwid-limit"), "true");
    EXPECT_EQ(response.header("SUBSCRIPTION-USERINFO"), "upload=1; download=2");
    EXPECT_EQ(response.rawHeader("profile-title"), title);
    // header() decodes the raw bytes as Latin-1, so a UTF-8 value comes back garbled there, and
    // rawHeader() is the way to get its bytes intact.
    EXPECT_EQ(response.header("profile-title"), QString::fromLatin1(title));
    // Both Via lines merge into one value joined by ", " in the order sent: "a" then "b" gives "a,
    // b".
    EXPECT_EQ(response.header("VIA"), "a, b");
    // An absent header is nullopt, not an empty string.
    EXPECT_EQ(response.header("announce"), std::nullopt);
}

TEST(HttpClientTest, SendsHeadersUserAgentAndPostBody)
{
    TestHttpServer server([](const TestHttpRequest &) { return TestHttpReply{.status = 201}; });
    ASSERT_TRUE(server.listenOnLoopback());
    HttpClientOptions options = quick();
    // The configured user agent must appear on the requests; it is checked on the POST below.
    options.userAgent = "zevi-test/1.0";
    HttpClient client(options);

    const QByteArray json = R"({"id":"1f2e","connects":3})";
    const HttpHeaders headers = {{"x-hwid", "abc123"}, {"Accept", "*/*"}};
    // The same client sends a POST with a JSON body, a content type and two extra headers, then a
    // plain GET, so requests()[0] and [1] come in that order.
    EXPECT_EQ(responseOf(await(client.post(QUrl(server.baseUrl() + "/api/ping"), json, "application/json", headers))).status, 201);
    EXPECT_EQ(responseOf(await(client.get(QUrl(server.baseUrl() + "/plain")))).status, 201);

    ASSERT_EQ(server.requests().size(), 2);
    const TestHttpRequest &post = server.requests()[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/api/ping");
    EXPECT_EQ(post.body, json);
    EXPECT_EQ(post.header("content-type"), "application/json");
    EXPECT_EQ(post.header("x-hwid"), "abc123");
    EXPECT_EQ(post.header("accept"), "*/*");
    EXPECT_EQ(post.header("user-agent"), "zevi-test/1.0");
    // No Expect header may go out with the POST body.
    EXPECT_EQ(post.header("expect"), std::nullopt);
    // The GET carries no body, even after a POST on the same client.
    EXPECT_EQ(server.requests()[1].method, "GET");
    EXPECT_TRUE(server.requests()[1].body.isEmpty());
}

TEST(HttpClientTest, FollowsRedirectsUpToTheLimit)
{
    // "/hop/N" redirects to "/hop/N-1"; "/hop/0" answers. "/loop" redirects to itself.
    TestHttpServer server([](const TestHttpRequest &request) {
        if (request.target == "/loop")
            return TestHttpReply{.status = 302, .headers = {{"Location", "/loop"}}};
        // mid(5) drops the five characters of "/hop/", so "/hop/3" yields 3 and redirects to
        // "/hop/2".
        const int hop = request.target.mid(5).toInt();
        if (hop == 0)
            return TestHttpReply{.body = "arrived"};
        // Each hop carries X-Hop and the body "moved", which lets the test tell the final answer
        // of a followed chain from a redirect that was handed back.
        return TestHttpReply{.status = 302,
                             .headers = {{"Location", "/hop/" + QByteArray::number(hop - 1)}, {"X-Hop", "yes"}},
                             .body = "moved"};
    });
    ASSERT_TRUE(server.listenOnLoopback());

    struct Case {
        int maxRedirects;
        QString path;
        int status;  // 0: fails with tooManyRedirects
        QString finalPath;
    };
    // Reaching /hop/N takes N redirects: /hop/5 fits a limit of 5, while /hop/6 needs 6 and fails;
    // a limit of 0 returns the first 302 itself instead of failing; /loop never ends and fails.
    const Case cases[] = {
        {5, "/hop/5", 200, "/hop/0"},
        {5, "/hop/6", 0, {}},
        {1, "/hop/1", 200, "/hop/0"},
        {0, "/hop/1", 302, "/hop/1"},
        {5, "/loop", 0, {}},
    };
    for (const Case &c : cases) {
        // Names the path and the limit in any failure from this iteration.
        SCOPED_TRACE(c.path.toStdString() + " with at most " + std::to_string(c.maxRedirects));
        HttpClientOptions options = quick();
        options.maxRedirects = c.maxRedirects;
        HttpClient client(options);
        const Outcome outcome = await(client.get(QUrl(server.baseUrl() + c.path)));
        if (c.status == 0) {
            EXPECT_EQ(errorKindOf(outcome), HttpErrorKind::tooManyRedirects) << describe(outcome);
            continue;
        }
        const HttpResponse response = responseOf(outcome);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.finalUrl.path(), c.finalPath);
        // Headers and body are those of the last response only.
        EXPECT_EQ(response.header("x-hop").has_value(), c.status == 302);
        EXPECT_EQ(response.body, c.status == 302 ? "moved" : "arrived");
    }
}

TEST(HttpClientTest, KeepsWaitingWhileTheAnswerTrickles)
{
    // The receive time-out is about silence, not about the whole duration.
    TestHttpServer server([](const TestHttpRequest &) {
        return TestHttpReply{.body = QByteArray(4000, 'x'), .pieces = 5, .pieceDelayMs = 120};
    });
    ASSERT_TRUE(server.listenOnLoopback());
    HttpClientOptions options = quick();
    options.receiveTimeout = 400ms;
    HttpClient client(options);

    QElapsedTimer clock;
    clock.start();
    const HttpResponse response = responseOf(await(client.get(QUrl(server.baseUrl()))));
    // An elapsed time over 400 ms proves the transfer outlasted the receive time-out, yet all 4000
    // bytes arrived, because each gap between the five pieces is only 120 ms.
    EXPECT_GT(clock.elapsed(), 400);
    EXPECT_EQ(response.body.size(), 4000);
}

// A listener whose accept queue is full: the kernel drops further connection attempts without a
// reply, so a connect stays pending as it would towards a dead host.
class SaturatedListener {
public:
    // Binds to port 0 so the kernel picks a free loopback port, listens with a backlog of 0 and
    // reads the chosen port back with getsockname into address, which then serves as the fillers'
    // target. Any failed step returns early and leaves m_port at 0, which the test checks.
    SaturatedListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Non-blocking sockets let connect return at once instead of waiting; their results are
        // ignored, since they only occupy the queue, and the listener never accepts them.
        for (int &filler : m_fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
    }
    ~SaturatedListener()
    {
        for (int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_fillers[2] = {-1, -1};
    // Stays 0 unless binding, listening and getsockname all succeeded.
    quint16 m_port = 0;
};

TEST(HttpClientTest, ClassifiesTransportFailures)
{
    TestHttpServer silent([](const TestHttpRequest &) { return TestHttpReply{.behaviour = TestHttpReply::Behaviour::neverAnswer}; });
    TestHttpServer hangingUp([](const TestHttpRequest &) { return TestHttpReply{.behaviour = TestHttpReply::Behaviour::hangUp}; });
    ASSERT_TRUE(silent.listenOnLoopback());
    ASSERT_TRUE(hangingUp.listenOnLoopback());
    // A loopback port with nothing listening, so the connect is refused; 0 means no such port was
    // found.
    const int closedPort = test::freeLoopbackPort();
    ASSERT_NE(closedPort, 0);
    SaturatedListener saturated;
    ASSERT_NE(saturated.port(), 0);

    struct Case {
        const char *name;
        QString url;
        HttpErrorKind kind;
        // True when the error must report isTransport(); only the unsupported scheme and the
        // non-IP connect-to case expect false.
        bool transport;
        // Empty in all cases but the last, which gives a host name where an IP is expected.
        QString connectToIp = {};
    };
    // A name over 255 characters cannot be put in a DNS query: the resolver fails without the network.
    const QString label(63, 'a');
    // Four labels of 63 characters joined by three dots make 255 characters, and ".zevi.test" adds
    // 10 more, giving 265.
    const QString unresolvable = "http://" + QStringList{label, label, label, label}.join('.') + ".zevi.test/";
    const Case cases[] = {
        {"closed port", QStringLiteral("http://127.0.0.1:%1/").arg(closedPort), HttpErrorKind::connection, true},
        {"hang-up without answer", hangingUp.baseUrl() + "/", HttpErrorKind::connection, true},
        {"silent server", silent.baseUrl() + "/", HttpErrorKind::receiveTimeout, true},
        {"connect never completes", QStringLiteral("http://127.0.0.1:%1/").arg(saturated.port()),
         HttpErrorKind::connectTimeout, true},
        {"unresolvable host", unresolvable, HttpErrorKind::nameResolution, true},
        {"unsupported scheme", "ftp://127.0.0.1/file", HttpErrorKind::other, false},
        {"connect-to not an IP", silent.baseUrl() + "/", HttpErrorKind::other, false, "panel.zevi.test"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh options instead of quick(), so both time-outs are 300 ms, short enough to keep the
        // silent and saturated cases fast.
        HttpClientOptions options;
        options.connectTimeout = 300ms;
        options.receiveTimeout = 300ms;
        options.connectToIp = c.connectToIp;
        HttpClient client(options);
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = await(client.get(QUrl(c.url)));
        ASSERT_TRUE(std::holds_alternative<HttpError>(outcome)) << describe(outcome);
        const HttpError &error = std::get<HttpError>(outcome);
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        EXPECT_EQ(error.isTransport(), c.transport);
        EXPECT_FALSE(error.detail().isEmpty());
        // Each failure must arrive within 2000 ms, so the time-out cases end through their 300 ms
        // limits and not through a longer wait.
        EXPECT_LT(clock.elapsed(), 2000);
    }
}

TEST(HttpClientTest, RefusesAnswersOverTheSizeLimits)
{
    struct Case {
        const char *name;
        TestHttpReply reply;
        bool fits;
    };
    // With maxBodyBytes 1024 and maxHeaderBytes 2048: a 4096-byte body fails whether its length is
    // declared or only found out while four pieces stream in; a body of exactly 1024 bytes without
    // Content-Length passes, so the limit is inclusive; a 3000-byte header exceeds 2048; and a 200
    // KiB header line must still be reported as tooLarge.
    const Case cases[] = {
        {"declared length over the limit", {.body = QByteArray(4096, 'x')}, false},
        {"undeclared length over the limit", {.body = QByteArray(4096, 'x'), .contentLength = false, .pieces = 4}, false},
        {"exactly the limit", {.body = QByteArray(1024, 'x'), .contentLength = false}, true},
        {"headers over the limit", {.headers = {{"X-Padding", QByteArray(3000, 'p')}}}, false},
        {"one header line over libcurl's own limit", {.headers = {{"X-Padding", QByteArray(200 * 1024, 'p')}}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The handler captures c by reference; the server lives only for this iteration, so the
        // reference never outlives its case.
        TestHttpServer server([&](const TestHttpRequest &) { return c.reply; });
        ASSERT_TRUE(server.listenOnLoopback());
        HttpClientOptions options = quick();
        options.maxBodyBytes = 1024;
        options.maxHeaderBytes = 2048;
        HttpClient client(options);

        const Outcome outcome = await(client.get(QUrl(server.baseUrl())));
        if (c.fits) {
            EXPECT_EQ(responseOf(outcome).body, c.reply.body);
        } else {
            EXPECT_EQ(errorKindOf(outcome), HttpErrorKind::tooLarge) << describe(outcome);
            // Size refusals count as non-transport errors.
            EXPECT_FALSE(std::get<HttpError>(outcome).isTransport());
        }
    }
}

TEST(HttpClientTest, ConnectToIpKeepsTheHostNameForTls)
{
    test::TestCertificates authority;
    ASSERT_TRUE(authority.ok()) << authority.error().toStdString();
    // The test authority issues one certificate valid for both made-up names and one for an
    // unrelated name; ok() is checked again after issuing.
    const auto panel = authority.issue({"panel.zevi.test", "mirror.zevi.test"});
    const auto stranger = authority.issue({"other.zevi.test"});
    ASSERT_TRUE(authority.ok()) << authority.error().toStdString();

    struct Case {
        const char *name;
        test::TestCertificates::Issued certificate;
        bool trustAuthority;
        bool verified;
    };
    // Only a certificate for the requested name from a trusted authority verifies; another name
    // and an untrusted authority both fail with tls.
    const Case cases[] = {
        {"certificate for the host name", panel, true, true},
        {"certificate for another name", stranger, true, false},
        {"unknown authority", panel, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The redirect target needs the server's port, known only after listening, so the handler
        // captures port by reference, and serverPort() fills it in below before any request is
        // sent.
        quint16 port = 0;
        // The made-up names resolve nowhere: every connection, the redirect's included, must go
        // to the pinned IP.
        TestHttpServer server([&](const TestHttpRequest &request) {
            if (request.target == "/start")
                return TestHttpReply{.status = 302,
                                     .headers = {{"Location", QStringLiteral("https://mirror.zevi.test:%1/end").arg(port).toUtf8()}}};
            return TestHttpReply{.body = "pinned"};
        });
        ASSERT_TRUE(server.useTls(c.certificate.certificatePath, c.certificate.keyPath));
        ASSERT_TRUE(server.listenOnLoopback());
        port = server.serverPort();

        // The CA bundle override is static on HttpClient, so it is set per case, with an empty
        // path when the authority must stay untrusted, and cleared right after the request so that
        // later cases and tests start without it.
        HttpClient::setCaBundleForTests(c.trustAuthority ? authority.authorityPath() : QString());
        HttpClientOptions options = quick();
        options.connectToIp = "127.0.0.1";
        HttpClient client(options);
        const Outcome outcome = await(client.get(QUrl(server.baseUrl("panel.zevi.test") + "/start")));
        HttpClient::setCaBundleForTests({});

        if (!c.verified) {
            EXPECT_EQ(errorKindOf(outcome), HttpErrorKind::tls) << describe(outcome);
            // A failed handshake must end the attempt before any HTTP request reaches the handler.
            EXPECT_TRUE(server.requests().isEmpty());
            continue;
        }
        const HttpResponse response = responseOf(outcome);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "pinned");
        // finalUrl keeps the redirect's host name, not the pinned IP.
        EXPECT_EQ(response.finalUrl.host(), "mirror.zevi.test");
        ASSERT_EQ(server.requests().size(), 2);
        // Both requests carry the URL's host name and port in Host, though both connections went
        // to 127.0.0.1.
        EXPECT_EQ(server.requests()[0].header("host"), QStringLiteral("panel.zevi.test:%1").arg(port).toUtf8());
        EXPECT_EQ(server.requests()[1].header("host"), QStringLiteral("mirror.zevi.test:%1").arg(port).toUtf8());
    }
}

TEST(HttpClientTest, ConnectToIpTakesBothAddressFamilies)
{
    // One IPv4 and one IPv6 loopback literal; a machine without the address skips the test.
    for (const QString ip : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(ip.toStdString());
        TestHttpServer server([](const TestHttpRequest &) { return TestHttpReply{.body = "here"}; });
        if (!server.listen(QHostAddress(ip), 0))
            GTEST_SKIP() << "no loopback address " << ip.toStdString();
        HttpClientOptions options = quick();
        options.connectToIp = ip;
        HttpClient client(options);

        EXPECT_EQ(responseOf(await(client.get(QUrl(server.baseUrl("panel.zevi.test"))))).body, "here");
        ASSERT_EQ(server.requests().size(), 1);
        // The Host header names panel.zevi.test while the connection went to the pinned literal.
        EXPECT_EQ(server.requests()[0].header("host"), QStringLiteral("panel.zevi.test:%1").arg(server.serverPort()).toUtf8());
    }
}

TEST(HttpClientTest, SendsRequestsThroughTheHttpProxy)
{
    TestHttpServer proxy([](const TestHttpRequest &) { return TestHttpReply{.status = 204}; });
    ASSERT_TRUE(proxy.listenOnLoopback());
    HttpClientOptions options = quick();
    // Given as host:port; the test server acts as the proxy and answers 204 to everything.
    options.httpProxy = QStringLiteral("127.0.0.1:%1").arg(proxy.serverPort());
    HttpClient client(options);

    EXPECT_EQ(responseOf(await(client.get(QUrl("http://origin.zevi.test/generate_204")))).status, 204);
    ASSERT_EQ(proxy.requests().size(), 1);
    // A request sent through an HTTP proxy carries the absolute URL as its target, which shows the
    // client went to the proxy and not to origin.zevi.test.
    EXPECT_EQ(proxy.requests()[0].target, "http://origin.zevi.test/generate_204");
}

TEST(HttpClientTest, DestroyingTheClientCancelsRequestsInFlight)
{
    TestHttpServer silent([](const TestHttpRequest &) { return TestHttpReply{.behaviour = TestHttpReply::Behaviour::neverAnswer}; });
    ASSERT_TRUE(silent.listenOnLoopback());
    // Both requests start at once against a server that never answers; the single-shot timer
    // deletes the client after 100 ms, firing while await runs the event loop for the first task.
    auto *client = new HttpClient(quick());
    QCoro::Task<HttpResponse> first = client->get(QUrl(silent.baseUrl() + "/a"));
    QCoro::Task<HttpResponse> second = client->get(QUrl(silent.baseUrl() + "/b"));
    QTimer::singleShot(100ms, [client] { delete client; });

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(errorKindOf(await(std::move(first))), HttpErrorKind::cancelled);
    EXPECT_EQ(errorKindOf(await(std::move(second))), HttpErrorKind::cancelled);
    // Both must end as cancelled within 1000 ms, well before the 2 s receive time-out could fire.
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST(HttpClientTest, AwaitingCoroutineMayDestroyTheClient)
{
    TestHttpServer server([](const TestHttpRequest &) { return TestHttpReply{.body = "done"}; });
    ASSERT_TRUE(server.listenOnLoopback());
    // Each round deletes the client right after resuming from that client's own request, so the
    // client must allow destruction from within the continuation of its request; three rounds
    // repeat this.
    auto fetchOnce = [](QUrl url) -> QCoro::Task<HttpResponse> {
        auto *client = new HttpClient(quick());
        HttpResponse response = co_await client->get(url);
        delete client;
        co_return response;
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(responseOf(await(fetchOnce(QUrl(server.baseUrl())))).body, "done");
}

}  // namespace
}  // namespace zevi
