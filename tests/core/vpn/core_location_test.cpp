#include "core/vpn/core_location.h"

#include "support/file_helpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zevi {
namespace {

using test::putFile;

// A scratch file system: "prefix/bin" holds the program, the rest is placed per case.
class CoreLocationTest : public ::testing::Test {
protected:
    QString path(const QString &relative) const { return dir.filePath(relative); }
    void core(const QString &relative) { putFile(path(relative), "#!/bin/sh\n", 0755); }
    void geo(const QString &relativeDir)
    {
        putFile(path(relativeDir + QStringLiteral("/geoip.dat")), "g");
        putFile(path(relativeDir + QStringLiteral("/geosite.dat")), "g");
    }
    CoreSearch search(const QString &configured = {}, const QString &pathVariable = {}) const
    {
        return {configured, path(QStringLiteral("prefix/bin")), pathVariable,
                {path(QStringLiteral("usr-local-share")), path(QStringLiteral("usr-share"))},
                path(QStringLiteral("home/zevi/core"))};
    }

    QTemporaryDir dir;
};

TEST_F(CoreLocationTest, ConfiguredDirectoryWinsAndIsTheOnlyPlaceTried)
{
    core(QStringLiteral("prefix/bin/core/xray"));
    const CoreLocation missing = CoreLocation::find(search(path(QStringLiteral("mine"))));
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.executable, path(QStringLiteral("mine/xray")));

    core(QStringLiteral("mine/xray"));
    const CoreLocation found = CoreLocation::find(search(path(QStringLiteral("mine"))));
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.assetDir, path(QStringLiteral("mine")));
}

TEST_F(CoreLocationTest, SearchOrderAfterTheConfiguredDirectory)
{
    const QString onPath = path(QStringLiteral("opt/bin"));
    const QString pathVariable = QStringLiteral("relative/bin:") + onPath;
    struct Step {
        QString place;  // a core put here is the one found
        CoreSource source;
    };
    // Each step adds a more preferred core than the ones before it.
    const Step steps[] = {
        {QStringLiteral("opt/bin/xray"), CoreSource::path},
        {QStringLiteral("prefix/lib/zevi/core/xray"), CoreSource::package},
        {QStringLiteral("home/zevi/core/xray"), CoreSource::user},
        {QStringLiteral("prefix/bin/core/xray"), CoreSource::besideProgram},
    };
    EXPECT_FALSE(CoreLocation::find(search({}, pathVariable)).found);
    for (const Step &step : steps) {
        core(step.place);
        const CoreLocation location = CoreLocation::find(search({}, pathVariable));
        EXPECT_TRUE(location.found) << step.place.toStdString();
        EXPECT_EQ(location.executable, path(step.place));
        EXPECT_EQ(location.source, step.source);
    }
}

TEST_F(CoreLocationTest, NothingFoundPointsBesideTheProgram)
{
    putFile(path(QStringLiteral("opt/bin/xray")), "not executable", 0644);
    const CoreLocation location = CoreLocation::find(search({}, path(QStringLiteral("opt/bin"))));
    EXPECT_FALSE(location.found);
    EXPECT_EQ(location.executable, path(QStringLiteral("prefix/bin/core/xray")));
}

TEST_F(CoreLocationTest, GeoFilesBesideTheCoreThenSharedDirectories)
{
    core(QStringLiteral("opt/bin/xray"));
    const QString pathVariable = path(QStringLiteral("opt/bin"));
    EXPECT_EQ(CoreLocation::find(search({}, pathVariable)).assetDir, path(QStringLiteral("opt/bin")));

    geo(QStringLiteral("usr-share"));
    EXPECT_EQ(CoreLocation::find(search({}, pathVariable)).assetDir, path(QStringLiteral("usr-share")));
    geo(QStringLiteral("usr-local-share"));
    EXPECT_EQ(CoreLocation::find(search({}, pathVariable)).assetDir, path(QStringLiteral("usr-local-share")));
    geo(QStringLiteral("opt/bin"));
    EXPECT_EQ(CoreLocation::find(search({}, pathVariable)).assetDir, path(QStringLiteral("opt/bin")));
}

}  // namespace
}  // namespace zevi
