// Paths follow the XDG variables; whole-file writes are private and leave nothing half-done.

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "support/file_helpers.h"
#include "support/temporary_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zevi {
namespace {

using test::fileMode;
using test::putFile;

// Lists every entry including hidden ones, sorted by name. Comparing this list against the
// expected names shows whether a leftover temporary file of any name remains.
QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(AppPaths, FollowTheXdgVariables)
{
    test::TemporaryHome home;
    EXPECT_EQ(applicationSupportDir(), home.dataHome() + "/zevi");
    EXPECT_EQ(runDir(), home.dataHome() + "/zevi/run");
    EXPECT_EQ(configDir(), home.configHome() + "/zevi");
}

TEST(AppPaths, UnsetOrRelativeVariablesFallBackToTheHome)
{
    test::TemporaryHome home;
    // An unset data variable and a relative config variable are both ignored, and the paths fall
    // back under the home directory.
    qunsetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(applicationSupportDir(), home.path() + "/.local/share/zevi");
    EXPECT_EQ(configDir(), home.path() + "/.config/zevi");
}

TEST(AppPaths, NewDirectoriesArePrivateAndOldOnesKeepTheirMode)
{
    test::TemporaryHome home;
    ASSERT_TRUE(QDir().mkpath(home.dataHome()));
    // The existing data home is set to 0755 to show that makePrivateDirectory leaves the mode of
    // directories that already exist unchanged.
    ASSERT_EQ(::chmod(QFile::encodeName(home.dataHome()).constData(), 0755), 0);

    // Creating runDir also creates the application directory above it, and both new directories
    // get 0700.
    ASSERT_TRUE(makePrivateDirectory(runDir()));
    EXPECT_EQ(fileMode(applicationSupportDir()), 0700);
    EXPECT_EQ(fileMode(runDir()), 0700);
    EXPECT_EQ(fileMode(home.dataHome()), 0755);

    // A path below a regular file cannot become a directory, so makePrivateDirectory returns false
    // instead of throwing.
    putFile(home.path() + "/plain", "x", 0600);
    EXPECT_FALSE(makePrivateDirectory(home.path() + "/plain/below"));
}

TEST(AtomicFile, WritesPrivatelyInMissingDirectoriesAndLeavesNoTemporaryFile)
{
    test::TemporaryHome home;
    // With umask 0, nothing masks the requested mode, yet the file must still end up 0600. The old
    // mask is restored right after the write so later tests are unaffected.
    const mode_t oldMask = ::umask(0);  // a permissive umask must not widen the mode
    const QString path = applicationSupportDir() + "/nested/state.json";
    writeFileAtomically(path, "{\"secret\":1}");
    ::umask(oldMask);

    EXPECT_EQ(readFile(path), QByteArray("{\"secret\":1}"));
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_EQ(fileMode(applicationSupportDir() + "/nested"), 0700);
    // Only the target file remains in the directory, so no temporary file from the write was left
    // behind.
    EXPECT_EQ(entriesOf(applicationSupportDir() + "/nested"), QStringList{"state.json"});
}

TEST(AtomicFile, ReplacingAnOpenFileMakesItPrivate)
{
    test::TemporaryHome home;
    const QString path = home.path() + "/subscriptions.json";
    // The old content is longer and the mode is 0644. The result must hold only "new", with no
    // leftover tail, and the mode must become 0600.
    putFile(path, "old content that is longer than the new one", 0644);

    writeFileAtomically(path, "new");

    EXPECT_EQ(readFile(path), QByteArray("new"));
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_EQ(entriesOf(home.path()), QStringList{"subscriptions.json"});
}

TEST(AtomicFile, AFailedWriteReportsTheReasonAndLeavesNoTrace)
{
    test::TemporaryHome home;
    // A directory cannot be replaced by a file.
    const QString path = home.path() + "/occupied";
    // A non-empty directory occupies the target path, so the write cannot replace it.
    ASSERT_TRUE(QDir().mkpath(path + "/inner"));

    try {
        writeFileAtomically(path, "data");
        FAIL() << "a write over a directory succeeded";
    } catch (const FileError &error) {
        // FileError carries the path it failed on and a nonzero error number.
        EXPECT_EQ(error.path(), path);
        EXPECT_NE(error.errorNumber(), 0);
    }
    // The directory and its contents survive, and no temporary file is left beside it.
    EXPECT_TRUE(QFileInfo(path + "/inner").isDir());
    EXPECT_EQ(entriesOf(home.path()), QStringList{"occupied"});
}

TEST(AtomicFile, ReadTellsAMissingFileFromAnUnreadableOne)
{
    test::TemporaryHome home;
    // readFile gives nullopt for a missing file and an empty array for an empty file. It throws
    // FileError when reading fails, which happens here because the path is a directory.
    EXPECT_EQ(readFile(home.path() + "/absent"), std::nullopt);
    putFile(home.path() + "/empty", "", 0600);
    EXPECT_EQ(readFile(home.path() + "/empty"), QByteArray());
    EXPECT_THROW(readFile(home.path()), FileError);
}

TEST(AtomicFile, KeepingAsideHoldsOnlyTheNewestCopyPrivately)
{
    test::TemporaryHome home;
    const QString path = home.path() + "/data.json";
    putFile(path, "broken one", 0644);

    // Each keepAside call writes the given content to keptAsidePath(path), so the second call
    // replaces the first copy.
    ASSERT_TRUE(keepAside(path, QByteArray("broken one")));
    ASSERT_TRUE(keepAside(path, QByteArray("broken two")));
    EXPECT_EQ(readFile(keptAsidePath(path)), QByteArray("broken two"));
    EXPECT_EQ(fileMode(keptAsidePath(path)), 0600);
    EXPECT_EQ(readFile(path), QByteArray("broken one")) << "the copy must not touch the original";

    // Empty content holds nothing worth a copy and must not replace an older one.
    ASSERT_TRUE(keepAside(path, QByteArray(" \n")));
    EXPECT_EQ(readFile(keptAsidePath(path)), QByteArray("broken two"));
}

TEST(AtomicFile, AFileThatCannotBeReadIsMovedAsideWhole)
{
    test::TemporaryHome home;
    const QString path = home.path() + "/data.json";
    putFile(path, "unread", 0644);

    // nullopt content stands for a file that could not be read. The whole file is moved to
    // keptAsidePath, so the original path no longer exists.
    ASSERT_TRUE(keepAside(path, std::nullopt));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(readFile(keptAsidePath(path)), QByteArray("unread"));
    EXPECT_EQ(fileMode(keptAsidePath(path)), 0600);
}

}  // namespace
}  // namespace zevi
