// The preference store is shared by two processes: changes merge key by key, never undo each
// other, and a broken file is kept aside before the store starts afresh.

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/preference_store.h"
#include "support/temporary_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zevi {
namespace {

// The location the store is expected to use, checked against filePath() in the first test and read
// directly by later ones.
QString storePath()
{
    return configDir() + "/preferences.json";
}

TEST(PreferenceStore, KeepsEachKindOfValueAndAnswersNothingForAnotherKind)
{
    test::TemporaryHome home;
    PreferenceStore store;
    EXPECT_EQ(store.filePath(), storePath());
    // A fresh home holds no value, so text() answers nullopt before anything is written.
    EXPECT_EQ(store.text("selected"), std::nullopt);

    store.setText("selected", "vless|a.b|443|ws|Привет");
    store.setBoolean("push_enabled", true);
    store.setInteger("tm_last", 1700000000123);
    store.setTextList("tm_providers", {"one", "", "три"});

    // A second instance reads every kind back, including an empty string inside a list, non-ASCII
    // text and a 13-digit integer that needs more than 32 bits.
    PreferenceStore reader;
    EXPECT_EQ(reader.text("selected"), "vless|a.b|443|ws|Привет");
    EXPECT_EQ(reader.boolean("push_enabled"), true);
    EXPECT_EQ(reader.integer("tm_last"), 1700000000123);
    EXPECT_EQ(reader.textList("tm_providers"), (QStringList{"one", "", "три"}));

    // Each typed getter answers nullopt when the key holds a value of another kind, instead of
    // converting it.
    EXPECT_EQ(reader.integer("selected"), std::nullopt);
    EXPECT_EQ(reader.text("push_enabled"), std::nullopt);
    EXPECT_EQ(reader.boolean("tm_last"), std::nullopt);
    EXPECT_EQ(reader.textList("selected"), std::nullopt);

    // reader sees the removal made through store without being recreated, while the other keys
    // stay.
    store.remove("selected");
    EXPECT_FALSE(reader.contains("selected"));
    EXPECT_TRUE(reader.contains("tm_last"));
}

TEST(PreferenceStore, TwoInstancesNeverUndoEachOthersKeys)
{
    test::TemporaryHome home;
    PreferenceStore window;
    PreferenceStore background;

    // Writes from two instances alternate, and removing an absent key comes in between; each
    // change must merge only its own key into the file, so neither instance rewrites the other's
    // keys from an old copy.
    window.setText("settings", "{}");
    background.setText("push_shown", "a");
    window.setText("selected", "x");
    background.remove("nothing_there");
    background.setText("push_shown", "a,b");
    window.remove("selected");

    PreferenceStore reader;
    EXPECT_EQ(reader.text("settings"), "{}");
    EXPECT_EQ(reader.text("push_shown"), "a,b");
    EXPECT_FALSE(reader.contains("selected"));
}

TEST(PreferenceStore, ProcessesWritingAtOnceLoseNoKey)
{
    test::TemporaryHome home;
    constexpr int kProcesses = 4;
    constexpr int kKeysEach = 25;

    std::vector<pid_t> children;
    // Four forked processes each write 25 integer keys at the same time; the reader must then find
    // all 100 with their values.
    for (int process = 0; process < kProcesses; ++process) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // Children leave through _exit, which skips exit handlers and static destructors copied
        // from the parent; any exception becomes status 1.
        if (pid == 0) {
            int status = 0;
            try {
                PreferenceStore store;
                for (int key = 0; key < kKeysEach; ++key)
                    store.setInteger(QStringLiteral("p%1_k%2").arg(process).arg(key), key);
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    PreferenceStore reader;
    int missing = 0;
    for (int process = 0; process < kProcesses; ++process) {
        for (int key = 0; key < kKeysEach; ++key) {
            // A missing key gives nullopt, which also differs from key and is counted.
            if (reader.integer(QStringLiteral("p%1_k%2").arg(process).arg(key)) != key)
                ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
}

TEST(PreferenceStore, WritesThePrivateFileWholeWithoutLeftovers)
{
    test::TemporaryHome home;
    QDir().mkpath(configDir());
    QFile existing(storePath());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("{\"kept\":\"yes\"}");
    existing.close();
    // The existing file starts world-readable and holds a key of its own, so the write must narrow
    // the mode to 0600 and keep that key.
    ASSERT_EQ(::chmod(QFile::encodeName(storePath()).constData(), 0644), 0);

    PreferenceStore().setText("settings", "{\"mtu\":1500}");

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(storePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(storePath()), QByteArray(R"({"kept":"yes","settings":"{\"mtu\":1500}"})"));
    // Hidden entries are listed too, so a leftover temporary file would show; only the store and
    // its lock file may remain.
    EXPECT_EQ(QDir(configDir()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"preferences.json", "preferences.json.lock"}));
}

TEST(PreferenceStore, ABrokenFileIsKeptAsideBeforeTheStoreStartsAfresh)
{
    // A truncated object, a JSON array where an object is expected, and bytes that are not JSON.
    const std::vector<QByteArray> broken = {"{\"settings\": \"{}\", \"selec", "[\"an array\"]", "\x01\xff garbage"};
    for (const QByteArray &content : broken) {
        SCOPED_TRACE(content.toStdString());
        test::TemporaryHome home;
        QDir().mkpath(configDir());
        QFile file(storePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        PreferenceStore store;
        EXPECT_EQ(store.text("settings"), std::nullopt);
        EXPECT_EQ(readFile(keptAsidePath(storePath())), std::nullopt) << "reading alone overwrites nothing";

        store.setText("selected", "x");
        // The first write moves the broken bytes, unchanged, to the kept-aside path and starts the
        // store afresh with the new key alone.
        EXPECT_EQ(readFile(keptAsidePath(storePath())), content);
        EXPECT_EQ(readFile(storePath()), QByteArray(R"({"selected":"x"})"));
    }
}

TEST(PreferenceStore, AChangeThatCannotBeStoredFails)
{
    test::TemporaryHome home;
    // The configuration home is a plain file: no directory, no lock, no store can exist below it.
    QFile blocker(home.configHome());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    PreferenceStore store;
    // Both writing calls throw FileError, while a read of the same key still answers nullopt
    // instead of throwing.
    EXPECT_THROW(store.setText("selected", "x"), FileError);
    EXPECT_THROW(store.remove("selected"), FileError);
    EXPECT_EQ(store.text("selected"), std::nullopt);
}

}  // namespace
}  // namespace zevi
