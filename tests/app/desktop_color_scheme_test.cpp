#include "ui/shell/desktop_color_scheme.h"

#include "support/process_guard.h"
#include "support/wait_until.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

namespace zevi {

// The settings portal as the desktop serves it: Read answers a variant inside a variant.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    QVariant scheme;
    int reads = 0;

    void change(const QString &group, const QVariant &value)
    {
        emit SettingChanged(group, QStringLiteral("color-scheme"), QDBusVariant(value));
    }

public slots:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        ++reads;
        if (group != QStringLiteral("org.freedesktop.appearance") || key != QStringLiteral("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }

signals:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

namespace {

const QString kGroup = QStringLiteral("org.freedesktop.appearance");

class DesktopColorSchemeTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        m_daemon.start();
        ASSERT_TRUE(m_daemon.waitForStarted(5000)) << "dbus-daemon is not installed";
        ASSERT_TRUE(waitUntil([this] { return m_daemon.canReadLine(); }, 5000));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        ASSERT_FALSE(m_address.isEmpty());
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("window"));
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    void servePortal()
    {
        auto bus = QDBusConnection::connectToBus(m_address, QStringLiteral("portal"));
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    QDBusConnection windowBus() { return QDBusConnection::connectToBus(m_address, QStringLiteral("window")); }

    // The first answer has arrived once the portal was read and the loop has run a moment.
    void waitForFirstAnswer()
    {
        ASSERT_TRUE(waitUntil([this] { return portal.reads == 1; }, 5000));
        waitUntil([] { return false; }, 150);
    }

    FakePortal portal;

private:
    test::GuardedProcess m_daemon;
    QString m_address;
};

TEST_F(DesktopColorSchemeTest, ReadsThePreferenceAtStart)
{
    const std::pair<QVariant, bool> cases[] = {
        {QVariant::fromValue(1u), true},
        {QVariant::fromValue(2u), false},  // prefer light
        {QVariant::fromValue(0u), false},  // no preference
        {QVariant(QStringLiteral("dark")), false},
    };
    servePortal();
    for (const auto &[value, dark] : cases) {
        portal.reads = 0;
        portal.scheme = value;
        DesktopColorScheme scheme(windowBus(), nullptr);
        waitForFirstAnswer();
        EXPECT_EQ(scheme.dark(), dark) << value.toString().toStdString();
    }
}

TEST_F(DesktopColorSchemeTest, FollowsChangesLive)
{
    servePortal();
    portal.scheme = QVariant::fromValue(2u);
    DesktopColorScheme scheme(windowBus(), nullptr);
    waitForFirstAnswer();
    ASSERT_FALSE(scheme.dark());

    portal.change(kGroup, QVariant::fromValue(1u));
    EXPECT_TRUE(waitUntil([&] { return scheme.dark(); }, 5000));

    // Another group's key of the same name is not the desktop's colour scheme.
    portal.change(QStringLiteral("org.gnome.desktop.interface"), QVariant::fromValue(2u));
    waitUntil([] { return false; }, 150);
    EXPECT_TRUE(scheme.dark());

    portal.change(kGroup, QVariant::fromValue(0u));
    EXPECT_TRUE(waitUntil([&] { return !scheme.dark(); }, 5000));
}

TEST_F(DesktopColorSchemeTest, WithoutPortalIsLightUntilOneAppears)
{
    DesktopColorScheme scheme(windowBus(), nullptr);
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(scheme.dark());

    servePortal();
    portal.change(kGroup, QVariant::fromValue(1u));
    EXPECT_TRUE(waitUntil([&] { return scheme.dark(); }, 5000));
}

TEST(DesktopColorSchemeNoBus, IsLight)
{
    DesktopColorScheme scheme(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                            QStringLiteral("nowhere")),
                              nullptr);
    EXPECT_FALSE(scheme.dark());
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

}  // namespace
}  // namespace zevi

#include "desktop_color_scheme_test.moc"
