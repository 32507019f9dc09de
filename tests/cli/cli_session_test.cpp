// zevi-cli on the user's data, end to end: a private home, a local subscription panel and the
// stand-in core.

#include "support/fake_core_path.h"
#include "support/loopback_net.h"
#include "support/process_guard.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using zevi::test::GuardedProcess;
using zevi::test::TestHttpReply;
using zevi::test::TestHttpRequest;
using zevi::test::TestHttpServer;

}  // namespace

// Readable failures: QString as text rather than as UTF-16 units.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
};

class CliSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(panel.listenOnLoopback());
        ASSERT_TRUE(placeFakeCore(home.filePath(QStringLiteral("core"))));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("ZEVI_CORE_DIR"), home.filePath(QStringLiteral("core")));
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    }

    void start(GuardedProcess &process, const QStringList &args)
    {
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ZEVI_CLI_PATH), args);
        process.closeWriteChannel();
    }

    // Runs the tool while this thread keeps serving the panel.
    CliResult cli(const QStringList &args)
    {
        GuardedProcess process;
        start(process, args);
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60000))
            return {};
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    QString panelAddress() const { return panel.baseUrl() + QStringLiteral("/sub/k3y"); }

    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const quint16 serverPort = zevi::test::freeLoopbackPort();
    TestHttpServer panel{[this](const TestHttpRequest &) -> TestHttpReply {
        const QByteArray port = QByteArray::number(serverPort);
        return {.headers = {{"profile-title", "Мой VPN"}},
                .body = "vless://u@localhost:" + port + "?type=tcp#Alpha\n"
                        "trojan://p@localhost:" + port + "?type=tcp#Beta\n"};
    }};
};

TEST_F(CliSession, ImportListSelectConnectAndRemove)
{
    CliResult result = cli({QStringLiteral("list")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, QStringLiteral("Подписок пока нет\n"));

    // No terminal to ask and no --yes: the consent counts as refused.
    result = cli({QStringLiteral("import"), panelAddress()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, QStringLiteral("Подписка не добавлена\n"));

    result = cli({QStringLiteral("import"), QStringLiteral("--yes"), panelAddress()});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.startsWith(QStringLiteral("Подписка добавлена\n"))) << result.out.toStdString();

    result = cli({QStringLiteral("import"), QStringLiteral("--yes"), panelAddress()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, QStringLiteral("Подписка уже добавлена: «Мой VPN»\n"));

    result = cli({QStringLiteral("list")});
    EXPECT_EQ(result.out, QStringLiteral("1. Мой VPN\n  * 1. Alpha — VLESS · TCP\n    2. Beta — Trojan · TCP · TLS\n"));

    result = cli({QStringLiteral("select"), QStringLiteral("2")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, QStringLiteral("Выбран сервер «Beta»\n"));
    result = cli({QStringLiteral("select"), QStringLiteral("9")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, QStringLiteral("Сервер не найден: 9\n"));

    result = cli({QStringLiteral("list"), QStringLiteral("--json")});
    const nlohmann::json listed = nlohmann::json::parse(result.out.toStdString());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["title"], "Мой VPN");
    EXPECT_EQ(listed[0]["address"], "127.0.0.1/••••••");  // the key in the path stays private
    ASSERT_EQ(listed[0]["servers"].size(), 2u);
    EXPECT_EQ(listed[0]["servers"][1]["name"], "Beta");
    EXPECT_EQ(listed[0]["servers"][1]["selected"], true);
    EXPECT_EQ(listed[0]["servers"][0]["latency"], nullptr);

    result = cli({QStringLiteral("ping")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.contains(QStringLiteral("1. Alpha — "))) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("2. Beta — "))) << result.out.toStdString();

    GuardedProcess connection;
    start(connection, {QStringLiteral("connect")});
    QByteArray connectOutput;
    ASSERT_TRUE(waitUntil([&] {
        connectOutput += connection.readAllStandardOutput();
        return connectOutput.contains("Подключено: Beta") || connection.state() == QProcess::NotRunning;
    }, 30000)) << connection.readAllStandardError().toStdString();
    ASSERT_TRUE(connectOutput.contains("Подключено: Beta"))
        << connectOutput.toStdString() << connection.readAllStandardError().toStdString();

    // The window's rule holds here too: one core per user.
    result = cli({QStringLiteral("connect"), QStringLiteral("1")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(QStringLiteral("zevi уже подключён"))) << result.err.toStdString();

    ::kill(pid_t(connection.processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return connection.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(connection.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("data/zevi/run/core.pid"))));

    result = cli({QStringLiteral("remove-subscription"), QStringLiteral("1")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, QStringLiteral("Подписка «Мой VPN» удалена\n"));
    EXPECT_EQ(cli({QStringLiteral("list")}).out, QStringLiteral("Подписок пока нет\n"));
}

}  // namespace

namespace {

TEST_F(CliSession, CoreStatusAndRefusedInstallations)
{
    CliResult result = cli({QStringLiteral("core"), QStringLiteral("status")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(home.filePath(QStringLiteral("core/xray")) + QStringLiteral(" (папка из ZEVI_CORE_DIR)")))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Версия:  25.1.30"))) << result.out.toStdString();

    environment.remove(QStringLiteral("ZEVI_CORE_DIR"));
    environment.insert(QStringLiteral("PATH"), home.filePath(QStringLiteral("empty-bin")));
    result = cli({QStringLiteral("core"), QStringLiteral("status")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.startsWith(QStringLiteral("Ядро Xray не установлено"))) << result.out.toStdString();

    // A plain-http mirror is refused whether given on the command line or stored by the window.
    const QString refusal = QStringLiteral("Адрес загрузки ядра должен начинаться с https://\n");
    result = cli({QStringLiteral("core"), QStringLiteral("install"), QStringLiteral("--from"), panel.baseUrl()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, refusal);
    QDir().mkpath(home.filePath(QStringLiteral("config/zevi")));
    QFile preferences(home.filePath(QStringLiteral("config/zevi/preferences.json")));
    ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
    preferences.write(R"({"core_mirror": "http://127.0.0.1:1/xray/"})");
    preferences.close();
    result = cli({QStringLiteral("core"), QStringLiteral("install")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, refusal);
    EXPECT_TRUE(panel.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("data/zevi/core"))));

    EXPECT_EQ(cli({QStringLiteral("core"), QStringLiteral("install"), QStringLiteral("--to")}).exitCode, 2);
    EXPECT_EQ(cli({QStringLiteral("core")}).exitCode, 2);
}

}  // namespace
