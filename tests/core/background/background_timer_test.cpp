#include "core/background/background_timer.h"

#include "core/vpn/backend_fixture.h"

#include <QFile>

namespace zevi {
namespace {

using test::BackendTest;

// systemctl stand-ins on PATH: each records its arguments and answers as its case says.
class BackgroundTimerTest : public BackendTest {
protected:
    QString calls() const { return scratch() + QStringLiteral("/systemctl-calls"); }
    void installSystemctl(int exitCode, const QByteArray &managerState)
    {
        installCommand(QStringLiteral("systemctl"),
                       "echo \"$*\" >> '" + calls().toUtf8() + "'\n"
                       "if [ \"$2\" = is-system-running ]; then printf '%s' '" + managerState + "'; exit 1; fi\n"
                       "exit " + QByteArray::number(exitCode) + "\n");
    }
};

TEST_F(BackgroundTimerTest, EnablesAndDisablesTheUserTimer)
{
    installSystemctl(0, "running");
    EXPECT_EQ(QCoro::waitFor(setBackgroundTimer(true)), BackgroundTimerState::enabled);
    EXPECT_EQ(QCoro::waitFor(setBackgroundTimer(false)), BackgroundTimerState::disabled);
    EXPECT_EQ(test::readAll(calls()),
              "--user enable --now zevi-background.timer\n--user disable --now zevi-background.timer\n");
}

TEST_F(BackgroundTimerTest, FailuresTellAMissingSystemdFromAnError)
{
    struct Case {
        const char *name;
        bool present;
        QByteArray managerState;  // what `systemctl --user is-system-running` prints
        BackgroundTimerState expected;
    };
    const Case cases[] = {
        {"no systemctl on PATH", false, "", BackgroundTimerState::noSystemd},
        {"no user manager", true, "", BackgroundTimerState::noSystemd},
        {"manager offline", true, "offline", BackgroundTimerState::noSystemd},
        {"unit not installed", true, "degraded", BackgroundTimerState::failed},
    };
    for (const Case &c : cases) {
        QFile::remove(binDir() + QStringLiteral("/systemctl"));
        env().set("PATH", binDir());
        if (c.present)
            installSystemctl(1, c.managerState);
        EXPECT_EQ(QCoro::waitFor(setBackgroundTimer(true)), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace zevi
