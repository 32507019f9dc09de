// Entry point of the window's gtest programs: a widgets application (the tray's menus need one),
// on the offscreen platform when none is set, as test discovery runs them without the test
// environment and there is no display.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
