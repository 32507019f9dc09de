#include "features/remote/telemetry.h"

#include "support/temporary_home.h"
#include "support/test_http_server.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace zevi {
namespace {

using test::TestHttpReply;
using test::TestHttpRequest;
using test::TestHttpServer;

const QString kHwid = QStringLiteral("0123456789abcdef0123456789abcdef");

Json fullDevice()
{
    return Json{{"hwid", toStd(kHwid)}, {"os", "Linux"},   {"osVersion", "Debian 12"},
                {"model", "desk"},      {"version", "1.6.0"}, {"locale", "ru_RU"}};
}

QString expectedId()
{
    const QByteArray salted = QByteArray(Telemetry::kIdSalt.data(), qsizetype(Telemetry::kIdSalt.size()))
                              + kHwid.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(salted, QCryptographicHash::Sha256).toHex().left(32));
}

class TelemetryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listenOnLoopback()); }

    // A fresh object each time: everything lasting must be in the preference store.
    Telemetry telemetry(QUrl endpoint = {})
    {
        if (endpoint.isEmpty())
            endpoint = QUrl(server.baseUrl() + "/api/ping");
        return Telemetry(preferences, endpoint, [this] { return now; });
    }

    bool send(Telemetry reporter)
    {
        // QCoro::waitFor never returns when the task throws, so a throw is turned into a value.
        auto settle = [](QCoro::Task<bool> task) -> QCoro::Task<std::optional<bool>> {
            try {
                co_return co_await std::move(task);
            } catch (...) {
                co_return std::nullopt;
            }
        };
        const std::optional<bool> sent = QCoro::waitFor(settle(reporter.send()));
        EXPECT_TRUE(sent.has_value()) << "send threw";
        return sent.value_or(false);
    }
    bool send() { return send(telemetry()); }

    QByteArray lastBody() const { return server.requests().isEmpty() ? QByteArray() : server.requests().last().body; }

    test::TemporaryHome home;
    PreferenceStore preferences{home.path() + "/preferences.json"};
    qint64 now = 1'700'000'000'000;
    std::function<TestHttpReply(const TestHttpRequest &)> answer = [](const TestHttpRequest &) {
        return TestHttpReply{.status = 204};
    };
    TestHttpServer server{[this](const TestHttpRequest &request) { return answer(request); }};
};

TEST_F(TelemetryTest, ReportsTheBodyInKeyOrderWithoutTheHwid)
{
    const struct {
        const char *why;
        Json device;
        std::function<void(Telemetry &)> before;
        QString body;
    } cases[] = {
        {"everything known", fullDevice(),
         [](Telemetry &t) {
             t.countSession(30);
             t.countSession(12);
             t.ack({"p1", "p2"});
         },
         R"({"id":"%1","v":"1.6.0","p":"linux","os":"Debian 12","m":"desk","src":null,"loc":"ru_RU",)"
         R"("c":2,"s":42,"prov":["acme","other"],"acks":["p1","p2"]})"},
        {"only the hwid known", Json{{"hwid", toStd(kHwid)}}, [](Telemetry &) {},
         R"({"id":"%1","v":null,"p":"linux","os":null,"m":null,"src":null,"loc":null,)"
         R"("c":0,"s":0,"prov":["acme","other"],"acks":[]})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        preferences.remove("tm_last");
        Telemetry reporter = telemetry();
        reporter.remember(c.device, true, "linux", {"acme", "other"});
        c.before(reporter);

        ASSERT_TRUE(send());

        const TestHttpRequest &request = server.requests().last();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/api/ping");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(QString::fromUtf8(request.body), c.body.arg(expectedId()));
        EXPECT_FALSE(request.body.contains(kHwid.toUtf8()));
    }
}

TEST_F(TelemetryTest, AnAcceptedReportTakesItsCountsAndAcknowledgementsOff)
{
    Telemetry reporter = telemetry();
    reporter.remember(fullDevice(), true, "linux", {});
    reporter.countSession(30);
    reporter.ack({"p1"});

    ASSERT_TRUE(send());

    EXPECT_EQ(preferences.integer("tm_last"), now);
    EXPECT_EQ(preferences.integer("tm_connects"), 0);
    EXPECT_EQ(preferences.integer("tm_seconds"), 0);
    EXPECT_FALSE(preferences.contains("tm_acks"));
}

TEST_F(TelemetryTest, WhatHappensWhileAReportIsOnItsWayIsReportedNextTime)
{
    Telemetry reporter = telemetry();
    reporter.remember(fullDevice(), true, "linux", {});
    reporter.countSession(100);
    reporter.ack({"p1"});
    answer = [this](const TestHttpRequest &) {
        Telemetry elsewhere = telemetry();
        elsewhere.countSession(5);
        elsewhere.ack({"late"});
        return TestHttpReply{.status = 200};
    };

    ASSERT_TRUE(send());

    EXPECT_EQ(preferences.integer("tm_connects"), 1);
    EXPECT_EQ(preferences.integer("tm_seconds"), 5);
    EXPECT_EQ(preferences.textList("tm_acks"), QStringList{"late"});

    answer = [](const TestHttpRequest &) { return TestHttpReply{.status = 200}; };
    ASSERT_TRUE(send());  // at once: an acknowledgement is pending
    const Json body = Json::parse(lastBody().toStdString());
    EXPECT_EQ(body["c"], 1);
    EXPECT_EQ(body["s"], 5);
    EXPECT_EQ(body["acks"], Json::array({"late"}));
}

TEST_F(TelemetryTest, ReportsAtMostEverySixHoursUnlessPushesWereShown)
{
    Telemetry reporter = telemetry();
    reporter.remember(fullDevice(), true, "linux", {});
    ASSERT_TRUE(send());

    now += Telemetry::kSpacingMs - 1;
    reporter.countSession(60);
    EXPECT_FALSE(send());

    reporter.ack({"p1"});
    EXPECT_TRUE(send());

    now += Telemetry::kSpacingMs - 1;
    EXPECT_FALSE(send());
    now += 1;
    EXPECT_TRUE(send());
    EXPECT_EQ(server.requests().size(), 3);
}

TEST_F(TelemetryTest, ALastReportInTheFutureDoesNotHoldReportsBack)
{
    telemetry().remember(fullDevice(), true, "linux", {});
    preferences.setInteger("tm_last", now + 365LL * 24 * 3600 * 1000);
    EXPECT_TRUE(send());
}

TEST_F(TelemetryTest, SendsNothingWithoutConsentOrADeviceNumber)
{
    const struct {
        const char *why;
        std::function<void(Telemetry &)> setUp;
    } cases[] = {
        {"consent withdrawn", [](Telemetry &t) { t.remember(fullDevice(), false, "linux", {}); }},
        {"never remembered", [this](Telemetry &) { preferences.setBoolean("tm_on", true); }},
        {"no hwid",
         [](Telemetry &t) {
             Json device = fullDevice();
             device.erase("hwid");
             t.remember(device, true, "linux", {});
         }},
        {"empty hwid",
         [](Telemetry &t) {
             Json device = fullDevice();
             device["hwid"] = "";
             t.remember(device, true, "linux", {});
         }},
        {"device map unreadable",
         [this](Telemetry &) {
             preferences.setBoolean("tm_on", true);
             preferences.setText("tm_device", "{not json");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        for (const char *key : {"tm_device", "tm_on", "tm_acks"})
            preferences.remove(key);
        Telemetry reporter = telemetry();
        c.setUp(reporter);
        reporter.ack({"p1"});  // pending acknowledgements do not override any of these

        EXPECT_FALSE(send());
        EXPECT_TRUE(server.requests().isEmpty());
        EXPECT_EQ(preferences.textList("tm_acks"), QStringList{"p1"});
    }
}

TEST_F(TelemetryTest, AFailedReportChangesNothingAndIsTriedAgain)
{
    TestHttpServer closed([](const TestHttpRequest &) { return TestHttpReply{}; });
    ASSERT_TRUE(closed.listenOnLoopback());
    const QUrl unreachable(closed.baseUrl() + "/api/ping");
    closed.close();

    const struct {
        const char *why;
        TestHttpReply reply;
        QUrl endpoint;
    } cases[] = {
        {"server error", {.status = 500}, {}},
        {"not found", {.status = 404}, {}},
        // Followed, the report would arrive as a bodiless GET wherever the redirect points.
        {"redirect", {.status = 307, .headers = {{"Location", "/elsewhere"}}}, {}},
        {"hang-up", {.behaviour = TestHttpReply::Behaviour::hangUp}, {}},
        {"refused", {}, unreachable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        Telemetry reporter = telemetry(c.endpoint);
        reporter.remember(fullDevice(), true, "linux", {});
        answer = [&](const TestHttpRequest &request) {
            return request.target == "/api/ping" ? c.reply : TestHttpReply{.status = 200};
        };
        reporter.countSession(10);
        reporter.ack({"p1"});

        EXPECT_FALSE(send(reporter));

        EXPECT_FALSE(preferences.contains("tm_last"));
        EXPECT_EQ(preferences.integer("tm_connects"), 1);
        EXPECT_EQ(preferences.integer("tm_seconds"), 10);
        EXPECT_EQ(preferences.textList("tm_acks"), QStringList{"p1"});

        answer = [](const TestHttpRequest &) { return TestHttpReply{.status = 200}; };
        EXPECT_TRUE(send());
        EXPECT_EQ(preferences.integer("tm_connects"), 0);
        preferences.remove("tm_last");
    }
}

TEST_F(TelemetryTest, KeepsEachAcknowledgementOnceInTheOrderShown)
{
    Telemetry reporter = telemetry();
    reporter.ack({});
    EXPECT_FALSE(preferences.contains("tm_acks"));

    reporter.ack({"a", "b"});
    reporter.ack({"b", "c", "a", "d", "c"});
    EXPECT_EQ(preferences.textList("tm_acks"), (QStringList{"a", "b", "c", "d"}));
}

TEST_F(TelemetryTest, CountsEndedConnectionsAndTheirSeconds)
{
    Telemetry reporter = telemetry();
    reporter.countSession(90);
    reporter.countSession(-5);  // a clock set back must not subtract time
    EXPECT_EQ(preferences.integer("tm_connects"), 2);
    EXPECT_EQ(preferences.integer("tm_seconds"), 90);
}

TEST(TelemetryEndpointTest, TheMakersAddressIsHttpsWithItsFixedPath)
{
    const QUrl endpoint = Telemetry::standardEndpoint();
    EXPECT_EQ(endpoint.scheme(), "https");
    EXPECT_FALSE(endpoint.host().isEmpty());
    EXPECT_EQ(endpoint.path(), "/api/ping");
}

}  // namespace
}  // namespace zevi
