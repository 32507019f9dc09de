/*
 * Checks SingleInstance, where the first holder of a socket path receives the links that later
 * programs hand over. The fixture claims the path in a temporary directory and records every
 * activated signal. Another program runs on a worker thread through std::async, while this thread
 * waits with waitUntil so the first instance keeps serving. Tests cover handing over with and
 * without a link, refusing malformed protocol lines, nobody listening, and a stale file left at
 * the socket path.
 */
#include "platform/single_instance.h"

#include "support/file_helpers.h"
#include "support/wait_until.h"

#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace zevi {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(first.claim());
        QObject::connect(&first, &SingleInstance::activated,
                         [this](const std::optional<QString> &link) { received.push_back(link); });
    }

    // The second program runs on another thread: the first keeps answering on this one.
    bool handOverFromAnotherProgram(const std::optional<QString> &link)
    {
        auto result = std::async(std::launch::async, [&] { return SingleInstance(socketPath()).handOver(link); });
        // get() follows a wait that polls readiness with a zero timeout for up to 10000 ms.
        waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
        return result.get();
    }

    // Raw bytes from a client of the same user; what comes back.
    QByteArray exchange(const QByteArray &bytes)
    {
        auto result = std::async(std::launch::async, [&] {
            QLocalSocket socket;
            socket.connectToServer(socketPath());
            if (!socket.waitForConnected(2000))
                return QByteArray("not connected");
            socket.write(bytes);
            socket.waitForBytesWritten(2000);
            QByteArray reply;
            // Reads until three seconds pass without data, so a reply split over several reads is
            // joined.
            while (socket.waitForReadyRead(3000))
                reply += socket.readAll();
            return reply;
        });
        waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
        return result.get();
    }

    QString socketPath() const { return dir.filePath(QStringLiteral("zevi/instance.sock")); }

    QTemporaryDir dir;
    // dir is declared before first, so the temporary directory already exists when socketPath() is
    // evaluated for first's initializer.
    SingleInstance first{socketPath()};
    std::vector<std::optional<QString>> received;
};

TEST_F(SingleInstanceTest, SecondProgramHandsItsLinkOverAndMayExit)
{
    SingleInstance second(socketPath());
    // While first holds the path, claim() fails for a second instance.
    EXPECT_FALSE(second.claim());

    const QString link = QStringLiteral("zevi://add/https://panel.example/sub/абв");
    EXPECT_TRUE(handOverFromAnotherProgram(link));
    EXPECT_TRUE(handOverFromAnotherProgram(std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }, 3000));
    EXPECT_EQ(received[0], link);
    EXPECT_EQ(received[1], std::nullopt);
    // The directory that holds the socket is created with mode 0700.
    EXPECT_EQ(test::fileMode(dir.filePath(QStringLiteral("zevi"))), 0700);
}

TEST_F(SingleInstanceTest, MalformedMessagesAreRefused)
{
    // A line without the expected prefix, an empty link, a missing space, two lines, a control
    // character, invalid UTF-8, a 20 KiB link and a line without its newline: each must get no
    // reply and cause no activation.
    const QByteArray cases[] = {
        "hello\n",
        "zevi/1 open \n",
        "zevi/1 openzevi://x\n",
        "zevi/1 open zevi://x\nzevi/1 open zevi://y\n",
        "zevi/1 open zevi://x\x01y\n",
        "zevi/1 open \xff\xfe\n",
        "zevi/1 open " + QByteArray(20 * 1024, 'a') + "\n",
        "zevi/1 open zevi://never-finished",
    };
    for (const QByteArray &bytes : cases)
        EXPECT_EQ(exchange(bytes), QByteArray()) << bytes.left(40).toStdString();
    // A predicate that never holds turns this into a 100 ms pause, so any late activation would
    // arrive before the check.
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(received.empty());
}

TEST(SingleInstanceAloneTest, NobodyToHandOverTo)
{
    QTemporaryDir dir;
    const SingleInstance lonely(dir.filePath(QStringLiteral("instance.sock")));
    // handOver fails when no instance listens at the path.
    EXPECT_FALSE(lonely.handOver(QStringLiteral("zevi://x"), 300));
}

TEST(SingleInstanceAloneTest, StaleSocketOfACrashedRunIsReplaced)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.sock"));
    // A regular file left at the socket path must not stop a new instance from claiming it.
    test::putFile(path, "left behind");
    SingleInstance instance(path);
    EXPECT_TRUE(instance.claim());
}

}  // namespace
}  // namespace zevi
