/*
 * Tests downloading and installing the Xray core from a release mirror served over HTTPS on
 * loopback, with a certificate from the tests' own authority. Each test publishes an archive and
 * its .dgst digest file into the files map, runs CoreInstaller to its end through runInstall, and
 * checks the returned version or exact error text. A successful install replaces the user's core
 * directory with one that CoreLocation finds and the backend can start. A refused one must leave
 * the earlier core, its marker and no core.new-* directory. Free tests cover archive names, digest
 * lines and reading the newest version from a redirect.
 */
#include "core/install/core_installer.h"

#include "core/vpn/backend_fixture.h"
#include "core/vpn/core_location.h"
#include "platform/http_client.h"
#include "support/file_helpers.h"
#include "support/test_certificates.h"
#include "support/test_http_server.h"
#include "support/test_zip.h"

#include <QCryptographicHash>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zevi {
namespace {

using namespace std::chrono_literals;
using test::fileMode;
using test::freeLoopbackPort;
using test::readAll;
using test::makeZip;
using test::putFile;
using test::TestHttpReply;
using test::TestHttpRequest;
using test::TestHttpServer;
using test::ZipEntry;

// The name coreArchiveName gives for x86_64, the machine options() sets.
const QString kArchive = QStringLiteral("Xray-linux-64.zip");

// The bytes at fakeCorePath(), or empty if the file cannot be opened; SetUp refuses to go on with
// empty bytes.
QByteArray fakeCoreBytes()
{
    QFile file(fakeCorePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A release as the official host publishes it: the core, its geo files and some extras.
QList<ZipEntry> releaseEntries(const QByteArray &core)
{
    // Only xray gets mode 0755; the install test expects the geo files at 0644 and LICENSE and
    // README.md left out.
    return {{QStringLiteral("LICENSE"), "license text"},
            {QStringLiteral("README.md"), "readme"},
            {QStringLiteral("geoip.dat"), "geoip-data"},
            {QStringLiteral("geosite.dat"), "geosite-data"},
            {QStringLiteral("xray"), core, ZipEntry::Kind::file, 0755}};
}

// version is set on success; error holds a CoreInstallError's message on failure.
struct Outcome {
    std::optional<QString> version;
    QString error;
};

// Runs one installation to its end, turning its failure into a plain value.
Outcome runInstall(CoreInstaller &installer)
{
    auto task = [&]() -> QCoro::Task<Outcome> {
        try {
            // The task is created and awaited inside try, so a CoreInstallError raised while
            // awaiting lands in the catch; other exceptions are not caught here.
            QCoro::Task<QString> installing = installer.install();
            const QString version = co_await std::move(installing);
            co_return Outcome{version, {}};
        } catch (const CoreInstallError &error) {
            co_return Outcome{std::nullopt, error.message()};
        }
    };
    return QCoro::waitFor(task());
}

// A private home with the stand-in core's directory unset, so that the user's core directory is
// the one searched, and a local HTTPS release host trusted through the tests' own authority.
class CoreInstallTest : public test::BackendTest {
protected:
    // ZEVI_CORE_DIR is unset after the base setup, so the core is looked for in the user
    // directory. The CA bundle is set before any request and TLS before listening, and targets not
    // in files answer 404.
    void SetUp() override
    {
        test::BackendTest::SetUp();
        env().unset("ZEVI_CORE_DIR");
        ASSERT_TRUE(authority.ok()) << authority.error().toStdString();
        const auto issued = authority.issue({QStringLiteral("localhost")});
        HttpClient::setCaBundleForTests(authority.authorityPath());
        server = std::make_unique<TestHttpServer>([this](const TestHttpRequest &request) {
            const auto file = files.find(request.target);
            return file == files.end() ? TestHttpReply{404} : file->second;
        });
        ASSERT_TRUE(server->useTls(issued.certificatePath, issued.keyPath));
        ASSERT_TRUE(server->listenOnLoopback());
        core = fakeCoreBytes();
        ASSERT_FALSE(core.isEmpty());
    }
    // Resets the CA bundle so later tests stop trusting the test authority.
    void TearDown() override
    {
        HttpClient::setCaBundleForTests({});
        test::BackendTest::TearDown();
    }

    // The host is named "localhost" to match the certificate issued in SetUp; paths under "/rel/"
    // are keys in files.
    QString mirror() const { return server->baseUrl(QStringLiteral("localhost")) + QStringLiteral("/rel/"); }

    // Machine x86_64 selects kArchive, and both timeouts are 5 seconds.
    CoreInstallOptions options() const
    {
        CoreInstallOptions options;
        options.mirror = mirror();
        options.targetDir = userCoreDir();
        options.machine = QStringLiteral("x86_64");
        options.doh.resolvers = {};  // no resolver outside the machine is ever asked
        options.connectTimeout = 5s;
        options.receiveTimeout = 5s;
        return options;
    }

    // Serves the zip and its .dgst. Without a given digest the right one is made from the zip; a
    // given digest can be wrong on purpose.
    void publish(const QByteArray &zip, std::optional<QByteArray> digest = std::nullopt)
    {
        files["/rel/" + kArchive.toUtf8()] = TestHttpReply{200, {}, zip};
        files["/rel/" + kArchive.toUtf8() + ".dgst"] = TestHttpReply{200, {}, digest.value_or(test::makeDigestFile(zip))};
    }

    // An older core already in the user's directory, with a file that tells it apart.
    void placeOldCore()
    {
        // An executable xray is placed first; old-marker then tells this directory apart from a
        // new install.
        ASSERT_TRUE(placeFakeCore(userCoreDir()));
        putFile(userCoreDir() + QStringLiteral("/old-marker"), "old", 0644);
    }
    // An old core counts as kept when old-marker still exists, xray is still executable, and no
    // core.new-* directory remains in the application support directory.
    void expectOldCoreKept(const std::string &what) const
    {
        EXPECT_TRUE(QFile::exists(userCoreDir() + QStringLiteral("/old-marker"))) << what;
        EXPECT_TRUE(QFileInfo(userCoreDir() + QStringLiteral("/xray")).isExecutable()) << what;
        const QStringList left = QDir(applicationSupportDir()).entryList({QStringLiteral("core.new-*")}, QDir::Dirs);
        EXPECT_TRUE(left.isEmpty()) << what << ": " << left.join(u' ').toStdString();
    }

    test::TestCertificates authority;
    std::unique_ptr<TestHttpServer> server;
    // Replies keyed by request target; tests fill and clear it before each install.
    std::map<QByteArray, TestHttpReply> files;
    QByteArray core;
};

TEST_F(CoreInstallTest, InstallsTheReleaseAndTheCoreThenConnects)
{
    // Set in the environment, and install() must return exactly this version.
    env().set("FAKE_CORE_VERSION", QStringLiteral("25.2.0"));
    const QByteArray zip = makeZip(releaseEntries(core));
    publish(zip);
    placeOldCore();

    CoreInstaller installer(options());
    std::vector<std::pair<qint64, qint64>> progress;
    QObject::connect(&installer, &CoreInstaller::progress,
                     [&](qint64 received, qint64 total) { progress.emplace_back(received, total); });
    const Outcome outcome = runInstall(installer);
    ASSERT_EQ(outcome.version, QStringLiteral("25.2.0")) << outcome.error.toStdString();

    const QString dir = userCoreDir();
    EXPECT_EQ(fileMode(dir + QStringLiteral("/xray")), 0755);
    EXPECT_EQ(fileMode(dir + QStringLiteral("/geoip.dat")), 0644);
    EXPECT_EQ(fileMode(dir + QStringLiteral("/geosite.dat")), 0644);
    EXPECT_EQ(readAll(dir + QStringLiteral("/geosite.dat")), "geosite-data");
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/LICENSE")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/old-marker")));  // the whole directory was replaced
    // No core.* directory is left in the application support directory after success.
    EXPECT_EQ(QDir(applicationSupportDir()).entryList({QStringLiteral("core.*")}, QDir::Dirs), QStringList());

    // The bar moves forwards only and ends at the whole zip.
    ASSERT_FALSE(progress.empty());
    // Each report must carry more received bytes than the one before; the last is the zip size
    // twice.
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i].first, progress[i - 1].first);
    EXPECT_EQ(progress.back(), std::make_pair(qint64(zip.size()), qint64(zip.size())));

    // The new core is found in the user directory, with its assets in that same directory.
    const CoreLocation location = CoreLocation::find();
    ASSERT_TRUE(location.found);
    EXPECT_EQ(location.source, CoreSource::user);
    EXPECT_EQ(location.assetDir, dir);

    DesktopBackend backend;
    test::StatusRecorder recorder(backend);
    // The backend starts the installed core, and the core's event log shows it was given the user
    // directory for assets.
    QCoro::waitFor(backend.start(test::profileFor(QStringLiteral("Рига"), freeLoopbackPort())));
    EXPECT_EQ(backend.lastStatus().state, VpnState::connected) << backend.lastStatus().error.value_or(QString()).toStdString();
    EXPECT_TRUE(readAll(coreEvents()).contains("asset " + dir.toUtf8() + '\n'));
    QCoro::waitFor(backend.stop());
}

TEST_F(CoreInstallTest, RefusedDownloadsLeaveTheOldCoreInPlace)
{
    const QByteArray good = makeZip(releaseEntries(core));
    const QString corrupt = QStringLiteral("Файл ядра повреждён, установка отменена");
    const QString unsafe = QStringLiteral("Архив ядра содержит недопустимые пути, установка отменена");
    // Each case arranges the files, runs a fresh installer and checks its exact error text.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        QString expected;
    };
    const QString zipPath = QStringLiteral("/rel/") + kArchive;
    // The cut-short downloads differ only in a Content-Length header. Without it the half archive
    // fails as corrupt; with it the short body is reported as a connection failure.
    const Case cases[] = {
        {"wrong digest", [&] { publish(good, "SHA2-256= " + QByteArray(64, '0') + "\n"); }, corrupt},
        {"digest file without SHA2-256", [&] { publish(good, "MD5= 00\n"); },
         QStringLiteral("Нет контрольной суммы файла ядра, установка отменена")},
        {"download cut short, connection closed", [&] {
             publish(good);
             files[zipPath.toUtf8()] = TestHttpReply{200, {}, good.left(good.size() / 2), TestHttpReply::Behaviour::answer, false};
         }, corrupt},
        {"download cut short against its length", [&] {
             publish(good);
             files[zipPath.toUtf8()] = TestHttpReply{200, {{"Content-Length", QByteArray::number(good.size())}},
                                                     good.left(good.size() / 2), TestHttpReply::Behaviour::answer, false};
         }, QStringLiteral("Нет связи с сервером загрузки ядра. Проверьте подключение к интернету")},
        {"zip-slip entry", [&] {
             QList<ZipEntry> entries = releaseEntries(core);
             entries.append({QStringLiteral("../evil"), "x"});
             publish(makeZip(entries));
         }, unsafe},
        {"absolute entry", [&] {
             QList<ZipEntry> entries = releaseEntries(core);
             entries.prepend({scratch() + QStringLiteral("/absolute"), "x"});
             publish(makeZip(entries));
         }, unsafe},
        {"core as a link", [&] {
             publish(makeZip({{QStringLiteral("xray"), "/bin/sh", ZipEntry::Kind::symlink, 0777}}));
         }, unsafe},
        {"zip without xray", [&] {
             publish(makeZip({{QStringLiteral("geoip.dat"), "g"}, {QStringLiteral("geosite.dat"), "g"}}));
         }, QStringLiteral("В архиве нет программы xray, установка отменена")},
        {"not a zip", [&] { publish("this is not an archive"); }, corrupt},
        {"core that does not run", [&] {
             publish(makeZip({{QStringLiteral("xray"), "#!/bin/sh\nexit 3\n", ZipEntry::Kind::file, 0755}}));
         }, QStringLiteral("Загруженное ядро не запускается на этом компьютере, установка отменена")},
        {"no such file on the host", [&] { files.clear(); },
         QStringLiteral("На сервере загрузки нет файла Xray-linux-64.zip.dgst")},
    };
    // The old core is placed once, so every case in turn must leave it as found.
    placeOldCore();
    for (const Case &c : cases) {
        // Cleared before each arrange so no case sees another's replies. The last case relies on
        // this empty map, and its error names the .dgst file.
        files.clear();
        c.arrange();
        CoreInstaller installer(options());
        const Outcome outcome = runInstall(installer);
        EXPECT_FALSE(outcome.version) << c.name;
        EXPECT_EQ(outcome.error, c.expected) << c.name;
        expectOldCoreKept(c.name);
    }
    // The zip-slip and absolute-path entries wrote nothing outside.
    EXPECT_FALSE(QFile::exists(applicationSupportDir() + QStringLiteral("/evil")));
    EXPECT_FALSE(QFile::exists(scratch() + QStringLiteral("/absolute")));
}

TEST_F(CoreInstallTest, MirrorMustBeHttpsAndIsNotAskedOtherwise)
{
    publish(makeZip(releaseEntries(core)));
    placeOldCore();
    // A plain http URL to the same server, an ftp URL and one with no scheme all get the same
    // refusal.
    for (const QString &mirror : {server->baseUrl(QStringLiteral("localhost")).replace(QStringLiteral("https:"), QStringLiteral("http:")) + QStringLiteral("/rel/"),
                                  QStringLiteral("ftp://localhost/rel/"), QStringLiteral("localhost/rel/")}) {
        CoreInstallOptions refused = options();
        refused.mirror = mirror;
        CoreInstaller installer(refused);
        EXPECT_EQ(runInstall(installer).error, QStringLiteral("Адрес загрузки ядра должен начинаться с https://"))
            << mirror.toStdString();
        expectOldCoreKept(mirror.toStdString());
    }
    // The server got no request, so the mirror is refused before anything is fetched.
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(CoreInstallTest, DownloadLimitAndCancelKeepTheOldCore)
{
    const QByteArray zip = makeZip(releaseEntries(core));
    publish(zip);
    placeOldCore();

    CoreInstallOptions small = options();
    // A limit of half the archive size fails the download with the too-large message.
    small.maxDownloadBytes = zip.size() / 2;
    CoreInstaller limited(small);
    EXPECT_EQ(runInstall(limited).error, QStringLiteral("Файл ядра слишком большой, установка отменена"));
    expectOldCoreKept("over the limit");

    // A slow download cancelled once it is under way.
    files["/rel/" + kArchive.toUtf8()] = TestHttpReply{200, {}, zip, TestHttpReply::Behaviour::answer, true, 40, 50};
    CoreInstaller slow(options());
    // On the first progress signal, cancel is queued with a zero timer, so it runs from the event
    // loop after the signal handler returns, not inside it.
    QObject::connect(&slow, &CoreInstaller::progress, &slow, [&] { QTimer::singleShot(0, &slow, &CoreInstaller::cancel); });
    EXPECT_EQ(runInstall(slow).error, QStringLiteral("Установка ядра отменена"));
    expectOldCoreKept("cancelled");
}

TEST_F(CoreInstallTest, NewestVersionIsReadFromTheDownloadRedirect)
{
    // The .dgst under "/latest/" answers with a redirect whose Location path holds "v25.3.6";
    // nothing is served at that location.
    files["/latest/" + kArchive.toUtf8() + ".dgst"] =
        TestHttpReply{302, {{"Location", "https://localhost/releases/download/v25.3.6/" + kArchive.toUtf8() + ".dgst"}}};
    CoreInstallOptions latest = options();
    latest.mirror = server->baseUrl(QStringLiteral("localhost")) + QStringLiteral("/latest");
    // The version is that path segment without its "v". The mirror has no trailing slash, yet the
    // redirect is only served at "/latest/", so a slash is added.
    EXPECT_EQ(QCoro::waitFor(CoreInstaller::newestVersion(latest)), QStringLiteral("25.3.6"));

    publish("zip");  // served directly: nothing tells the version
    // A direct 200 answer for the digest gives an empty version.
    EXPECT_EQ(QCoro::waitFor(CoreInstaller::newestVersion(options())), QString());
}

TEST(CoreRelease, ArchiveForEachMachineAndNoneForOthers)
{
    // Machines with no published build map to an empty name.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("x86_64"), QStringLiteral("Xray-linux-64.zip")},
        {QStringLiteral("aarch64"), QStringLiteral("Xray-linux-arm64-v8a.zip")},
        {QStringLiteral("armv7l"), QStringLiteral("Xray-linux-arm32-v7a.zip")},
        {QStringLiteral("riscv64"), QString()},
        {QStringLiteral("i686"), QString()},
    };
    for (const auto &[machine, archive] : cases)
        EXPECT_EQ(coreArchiveName(machine), archive) << machine.toStdString();

    // Only machine and target are set, and install() fails with a message naming the machine.
    test::TemporaryHome home;
    CoreInstallOptions options;
    options.machine = QStringLiteral("riscv64");
    options.targetDir = userCoreDir();
    CoreInstaller installer(options);
    EXPECT_EQ(runInstall(installer).error, QStringLiteral("Для процессора riscv64 нет готовой сборки ядра Xray"));
}

TEST(CoreRelease, DigestLineIsFoundAmongTheOthers)
{
    // 64 hex characters in upper case.
    const QByteArray sha = QByteArray("AB").repeated(32);
    // The SHA2-256 line is found among the others and its value returned in lower case.
    EXPECT_EQ(sha256FromDigestFile("MD5= 11\nSHA1= 22\nSHA2-256= " + sha + "\nSHA2-512= 33\n"), sha.toLower());
    // No space after "=" and a CRLF ending are also read.
    EXPECT_EQ(sha256FromDigestFile("SHA2-256=" + sha + "\r\n"), sha.toLower());
    // A SHA2-512 line alone gives an empty result, as does a 63-character value.
    EXPECT_EQ(sha256FromDigestFile("SHA2-512= " + sha + sha + "\n"), QByteArray());
    EXPECT_EQ(sha256FromDigestFile("SHA2-256= " + sha.left(63) + "\n"), QByteArray());
}

}  // namespace
}  // namespace zevi
