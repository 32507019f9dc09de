// `zevi-cli config`: the command prints exactly what the builder returns for the inputs it read.

#include "core/common/text.h"
#include "features/subscription/domain/sub_parser.h"
#include "features/vpn/config_builder.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace zevi {
namespace {

// Streams any test parameter that has a `name` member as that name, so gtest failure messages
// identify the case. The decltype return type removes this overload for types without `name`, and
// it still yields `std::ostream &`.
template <typename Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os)
{
    return os << c.name;
}

// The outcome of one zevi-cli run. exitCode stays -1 when the process failed to start, hung, or
// did not exit normally. out and err are filled only when the process finished within the time
// limit.
struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A share link whose UUID also appears in kFullConfig. The failure test looks for the UUID's first
// group on stderr.
const char kVless[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@a.example:443?security=tls&sni=a.example&type=ws&path=%2Fws#Node";
// A whole core configuration used as the source instead of a share link. Its outbounds member is
// an array, unlike the FullConfigurationWithoutOutboundList failure input.
const char kFullConfig[] = R"({"log":{"loglevel":"error"},"inbounds":[],"outbounds":[{"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"b.example","port":443,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811"}]}]}}]})";
// These bytes go both into settings.json for the CLI and into settingsFrom() for the expected
// document, so both sides start from the same AppSettings.
const char kSettings[] = R"({"proxyMode":"proxyOnly","socksPort":1080,"mux":true,"routingMode":"subscription"})";
// Every value here is a string. numeric-params.json in the failure cases shows that a number in
// this position is rejected.
const char kParams[] = R"({"mux-enable":"1","mux-tcp-connections":"3","sniffing-enable":"0"})";

// A panel's routing header: a link whose last path segment is base64 JSON.
QString routingHeader()
{
    // The second test searches the CLI output for the DomesticDNSIP value to prove that this
    // routing reached the built document.
    const QByteArray body = R"({"DirectSites":["bank.example"],"BlockIp":["203.0.113.0/24"],"DomesticDNSIP":"9.9.9.9"})";
    return QStringLiteral("happ://routing/add/") + QString::fromLatin1(body.toBase64());
}

// A fixture that writes the settings and params files into a fresh temporary directory for each
// test and runs the built zevi-cli binary against them.
class CliConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
#ifndef ZEVI_CLI_PATH
        // When the build does not define the binary's path, every test using this fixture is
        // skipped. run() then compiles to a body that returns an exitCode of -1.
        GTEST_SKIP() << "zevi-cli is not built";
#endif
        // Every path handed out by file() lies inside m_dir, so an invalid directory would make
        // every later write fail.
        ASSERT_TRUE(m_dir.isValid());
        m_settings = file(QStringLiteral("settings.json"), kSettings);
        m_params = file(QStringLiteral("params.json"), kParams);
    }

    // Writes content to name inside the temporary directory and returns the full path. A failed
    // open or a short write is recorded as a non-fatal failure, but the path is still returned.
    QString file(const QString &name, const QByteArray &content) const
    {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(content) == content.size());
        return path;
    }

    // Runs `zevi-cli config <arguments>`, feeds input on stdin, and collects the exit code and
    // both output streams. The waits are bounded at 10 s to start, 20 s to finish, and 5 s after a
    // kill.
    CliRun run(const QStringList &arguments, const QByteArray &input) const
    {
        CliRun result;
#ifdef ZEVI_CLI_PATH
        QProcess process;
        process.start(QStringLiteral(ZEVI_CLI_PATH), QStringList{QStringLiteral("config")} + arguments);
        if (!process.waitForStarted(10000))
            return result;
        process.write(input);
        // Closing stdin gives the CLI end of file. Without it, a command that reads its source
        // from stdin would never finish and would hit the 20 s timeout.
        process.closeWriteChannel();
        // A hung process is killed and reported with exitCode -1 and empty output, so the suite
        // does not block.
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
            return result;
        }
        // A crash maps to -1, so it can never match an expected exit code of 0, 1 or 2.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput().toStdString();
        result.err = process.readAllStandardError().toStdString();
#else
        Q_UNUSED(arguments);
        Q_UNUSED(input);
#endif
        return result;
    }

    QTemporaryDir m_dir;
    QString m_settings;
    QString m_params;
};

// Parses settings the same way the expected output needs them. A parse failure is flagged, but
// default AppSettings are returned so the comparison still runs.
AppSettings settingsFrom(const char *text)
{
    const auto settings = AppSettings::fromJson(Json::parse(text));
    EXPECT_TRUE(settings);
    return settings.value_or(AppSettings());
}

TEST_F(CliConfigTest, PrintsTheBuiltLinkDocument)
{
    // The expected document is built in-process with default AppSettings and the linux TUN target.
    // The CLI must print exactly this plus one trailing newline.
    const Server server = serverFromSource(QString::fromLatin1(kVless)).value();
    const std::string expected = ConfigBuilder(AppSettings(), TunTarget::linux).build(server, std::nullopt).toStdString();

    // Standard input, trimmed.
    const CliRun piped = run({}, QByteArray("\n  ") + kVless + "\r\n");
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, expected + "\n");

    // A single positional argument is a path to read the source from. stdin is empty here, so only
    // the file can supply the link.
    const CliRun fromFile = run({file(QStringLiteral("link.txt"), kVless)}, QByteArray());
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, expected + "\n");
}

TEST_F(CliConfigTest, UsesTheSettingsRoutingAndParameters)
{
    const Server server = serverFromSource(QString::fromLatin1(kVless)).value();
    // The same header text is passed on the command line below, so the expected document is built
    // with this parsed routing.
    const auto routing = SubRouting::parseHeader(routingHeader());
    ASSERT_TRUE(routing);
    ProviderParams params = ProviderParams::fromJson(Json::parse(kParams));
    // The builder gets the same settings, target and params that the CLI reads from its files.
    const ConfigBuilder builder(settingsFrom(kSettings), TunTarget::linux, params);

    // Options appear in a different order than in the ping run, and "-" explicitly names stdin as
    // the source.
    const CliRun built = run({QStringLiteral("--params"), m_params, QStringLiteral("--routing"), routingHeader(),
                           QStringLiteral("--settings"), m_settings, QStringLiteral("-")},
                          kVless);
    EXPECT_EQ(built.exitCode, 0) << built.err;
    EXPECT_EQ(built.out, builder.build(server, routing).toStdString() + "\n");
    // The panel's domestic DNS shows that the routing was taken into account.
    EXPECT_NE(built.out.find("\"9.9.9.9\""), std::string::npos);

    // The --ping variant is compared with buildForPing(), which takes no routing. That is why no
    // --routing is passed here.
    const CliRun probe = run({QStringLiteral("--ping"), QStringLiteral("--settings"), m_settings, QStringLiteral("--params"), m_params}, kVless);
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.out, builder.buildForPing(server).toStdString() + "\n");
}

TEST_F(CliConfigTest, BuildsAFullConfigurationSource)
{
    const Server server = serverFromSource(QString::fromLatin1(kFullConfig)).value();
    // Only --settings is given, so the expected builder uses default ProviderParams and no
    // routing.
    const CliRun built = run({QStringLiteral("--settings"), m_settings}, kFullConfig);
    EXPECT_EQ(built.exitCode, 0) << built.err;
    EXPECT_EQ(built.out, ConfigBuilder(settingsFrom(kSettings), TunTarget::linux).build(server, std::nullopt).toStdString() + "\n");
}

// One failing invocation. arguments takes the temporary directory path because that directory
// exists only at run time and cannot appear in the static table.
struct FailureCase {
    const char *name;
    std::function<QStringList(const QString &dir)> arguments;
    const char *input;
    // A code of 1 marks bad input or files. A code of 2 marks a usage error, and then stderr must
    // start with the usage line.
    int exitCode;
};

class CliConfigFailureTest : public CliConfigTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(CliConfigFailureTest, ExitsWithAMessage)
{
    const FailureCase &c = GetParam();
    // Every fixture file is written for every case, so any row may refer to any of them through
    // "DIR/".
    file(QStringLiteral("ill-typed.json"), R"({"mtu":"1500"})");
    file(QStringLiteral("broken.json"), "{\"proxyMode\":");
    file(QStringLiteral("list.json"), "[]");
    file(QStringLiteral("numeric-params.json"), R"({"mux-enable":1})");
    // The directory is passed with a trailing slash, so "DIR/absent.json" becomes
    // "<dir>/absent.json".
    const CliRun result = run(c.arguments(m_dir.path() + QLatin1Char('/')), c.input);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // A failure must print nothing on stdout and at least one line on stderr.
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_FALSE(result.err.empty());
    if (c.exitCode == 2) {
        // rfind with start position 0 only matches at index 0, so this checks that stderr begins
        // with the usage text.
        EXPECT_EQ(result.err.rfind("usage: zevi-cli config", 0), 0u) << result.err;
    }
    // Share links carry credentials; they are never echoed.
    EXPECT_EQ(result.err.find("b831381d"), std::string::npos) << result.err;
}

// Converts C strings into a QStringList, replacing each "DIR/" with dir. With the default empty
// dir, "DIR/x" would become "x"; rows without DIR are unaffected.
QStringList args(std::initializer_list<const char *> items, const QString &dir = QString())
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromUtf8(item).replace(QLatin1String("DIR/"), dir);
    return list;
}

// The final lambda names each instantiation after its row, for example
// Inputs/CliConfigFailureTest.ExitsWithAMessage/NotASource.
INSTANTIATE_TEST_SUITE_P(Inputs, CliConfigFailureTest, testing::Values(
    FailureCase{"NotASource", [](const QString &) { return QStringList(); }, "hello world", 1},
    FailureCase{"EmptyInput", [](const QString &) { return QStringList(); }, "  \n", 1},
    FailureCase{"FullConfigurationWithoutOutboundList", [](const QString &) { return QStringList(); }, R"({"outbounds":{"tag":"proxy"}})", 1},
    FailureCase{"IllTypedSettings", [](const QString &d) { return args({"--settings", "DIR/ill-typed.json"}, d); }, kVless, 1},
    FailureCase{"BrokenSettings", [](const QString &d) { return args({"--settings", "DIR/broken.json"}, d); }, kVless, 1},
    FailureCase{"SettingsNotAnObject", [](const QString &d) { return args({"--settings", "DIR/list.json"}, d); }, kVless, 1},
    FailureCase{"MissingSettingsFile", [](const QString &d) { return args({"--settings", "DIR/absent.json"}, d); }, kVless, 1},
    FailureCase{"ParamsThatAreNotTexts", [](const QString &d) { return args({"--params", "DIR/numeric-params.json"}, d); }, kVless, 1},
    FailureCase{"MissingSourceFile", [](const QString &d) { return args({"DIR/absent.txt"}, d); }, "", 1},
    FailureCase{"UnknownOption", [](const QString &) { return args({"--bogus"}); }, kVless, 2},
    FailureCase{"OptionWithoutValue", [](const QString &) { return args({"--settings"}); }, kVless, 2},
    FailureCase{"RepeatedOption", [](const QString &) { return args({"--ping", "--ping"}); }, kVless, 2},
    FailureCase{"TwoSources", [](const QString &) { return args({"a.txt", "b.txt"}); }, kVless, 2}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zevi
