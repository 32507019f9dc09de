// zevi-cli's diagnostic output is a contract: these cases pin it byte for byte.

#include <QProcess>
#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace {

struct CliResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

CliResult runCli(const QStringList &args, const QByteArray &input = {})
{
    QProcess process;
    process.start(QStringLiteral(ZEVI_CLI_PATH), args);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

const QByteArray kVlessLink = "vless://uuid@a.b:443?type=ws&path=%2Fp#X";
const QByteArray kVlessJson =
    R"([{"id":"vless|a.b|443|ws|X","name":"X","description":"","protocol":"vless","address":"a.b","port":443,)"
    R"("network":"ws","security":"none","country":null,"details":"VLESS · WebSocket",)"
    R"("source":"vless://uuid@a.b:443?type=ws&path=%2Fp#X",)"
    R"("outbound":{"protocol":"vless","settings":{"vnext":[{"address":"a.b","port":443,"users":[{"id":"uuid","encryption":"none"}]}]},)"
    R"("streamSettings":{"network":"ws","security":"none","wsSettings":{"path":"/p"}}},"fullConfig":null}])"
    "\n";

TEST(CliParse, PrintsEveryServerFieldInContractOrder)
{
    const CliResult result = runCli({QStringLiteral("parse")}, kVlessLink);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, kVlessJson);
}

TEST(CliParse, ReadsAFileAndTreatsDashAsStandardInput)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(kVlessLink);
    file.flush();
    EXPECT_EQ(runCli({QStringLiteral("parse"), file.fileName()}).out, kVlessJson);
    EXPECT_EQ(runCli({QStringLiteral("parse"), QStringLiteral("-")}, kVlessLink).out, kVlessJson);
}

TEST(CliParse, EmptyResultIsAnEmptyArray)
{
    const CliResult result = runCli({QStringLiteral("parse")}, "just some words\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "[]\n");
}

TEST(CliParse, MalformedDocumentIsRejected)
{
    const CliResult result = runCli({QStringLiteral("parse")},
                                    "proxies:\n  - {name: a, type: vless, server: s, port: 1, uuid: u, ws-opts: 5}\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_FALSE(result.err.isEmpty());
}

TEST(CliParse, UnreadableFileIsAFailure)
{
    const CliResult result = runCli({QStringLiteral("parse"), QStringLiteral("/nonexistent/zevi-input")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(result.err.isEmpty());
}

TEST(CliDeepLink, PrintsThePayloadOrTheUsersMessage)
{
    const CliResult ok = runCli({QStringLiteral("deeplink"), QStringLiteral("zevi://add/https://x.example/sub")});
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.out, "https://x.example/sub\n");

    const CliResult broken = runCli({QStringLiteral("deeplink"), QStringLiteral("zevi://add/")});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(broken.out.isEmpty());
    EXPECT_EQ(QString::fromUtf8(broken.err).trimmed(), QStringLiteral("Не удалось добавить подписку: ссылка повреждена"));
}

TEST(CliParams, KeepsFirstSeenOrderWithLaterValuesInPlace)
{
    const CliResult result = runCli({QStringLiteral("params")},
                                    "#Mux-Enable = 1\n#profile-title: A\n#mux-enable: 0\nvless://a@b:1\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, R"({"mux-enable":"0","profile-title":"A"})" "\n");
}

TEST(CliRouting, PrintsTheDecodedHeaderOrNull)
{
    const QString payload = QString::fromLatin1(QByteArray(R"({"DirectSites":["a.ru"],"DomainStrategy":"AsIs"})").toBase64());
    const CliResult decoded = runCli({QStringLiteral("routing"), QStringLiteral("happ://routing/") + payload});
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.out,
              R"({"directSites":["a.ru"],"directIp":[],"proxySites":[],"proxyIp":[],"blockSites":[],"blockIp":[],)"
              R"("domainStrategy":"AsIs","domesticDnsIp":null})" "\n");

    const CliResult none = runCli({QStringLiteral("routing"), QStringLiteral("no-slash-here")});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "null\n");
}

TEST(CliUsage, WrongArgumentsExitWithTwo)
{
    const QList<QStringList> cases = {
        {},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("parse"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("deeplink")},
        {QStringLiteral("routing"), QStringLiteral("a"), QStringLiteral("b")},
    };
    for (const QStringList &args : cases) {
        const CliResult result = runCli(args);
        EXPECT_EQ(result.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(result.err.isEmpty()) << args.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(CliUsage, HelpDocumentsEveryCommand)
{
    const CliResult result = runCli({QStringLiteral("--help")});
    EXPECT_EQ(result.exitCode, 0);
    for (const char *command : {"parse", "deeplink", "params", "routing", "config", "background"})
        EXPECT_TRUE(result.out.contains(command)) << command;
}

TEST(CliBackground, FirstRunOnAFreshMachineDoesNothingAndSucceeds)
{
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ZEVI_CLI_PATH), {QStringLiteral("background")});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray());
    EXPECT_TRUE(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

}  // namespace
