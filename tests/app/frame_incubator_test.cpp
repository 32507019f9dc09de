// Asynchronous QML on an engine set up by installUi: made a slice per frame, so a large screen
// is spread over several frames and still completes.

#include "support/wait_until.h"
#include "ui/shell/frame_incubator.h"
#include "ui/ui_setup.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

namespace zevi {
namespace {

// A screen of many rows, each made on its own (as a list's rows are): far more than one 2 ms
// slice can make.
constexpr char kManyRows[] = R"(
import QtQuick
Item {
    Repeater {
        objectName: "rows"
        model: 5000
        Rectangle { width: index; height: 1 }
    }
}
)";

TEST(FrameIncubator, SpreadsALargeScreenOverFramesAndCompletesIt)
{
    QQmlEngine engine;
    installUi(engine);
    ASSERT_NE(dynamic_cast<FrameIncubator *>(engine.incubationController()), nullptr);

    QQmlComponent component(&engine);
    component.setData(kManyRows, QUrl(QStringLiteral("qrc:/many.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    QQmlIncubator incubator(QQmlIncubator::Asynchronous);
    component.create(incubator);
    EXPECT_TRUE(incubator.isLoading());

    // One frame later a slice has run, and most of the screen is still to be made.
    waitUntil([] { return false; }, int(FrameIncubator::kFrame.count()) + 4);
    EXPECT_TRUE(incubator.isLoading());

    ASSERT_TRUE(waitUntil([&] { return !incubator.isLoading(); }, 30000));
    ASSERT_TRUE(incubator.isReady());
    std::unique_ptr<QObject> screen(incubator.object());
    EXPECT_EQ(screen->findChild<QObject *>(QStringLiteral("rows"))->property("count").toInt(), 5000);
    EXPECT_EQ(qobject_cast<QQuickItem *>(screen.get())->childItems().size(), 5001);
    EXPECT_EQ(engine.incubationController()->incubatingObjectCount(), 0);
}

TEST(FrameIncubator, IsNotReplacedWhenTheEngineHasOne)
{
    QQmlEngine engine;
    FrameIncubator own;
    engine.setIncubationController(&own);
    installUi(engine);
    EXPECT_EQ(engine.incubationController(), &own);
}

}  // namespace
}  // namespace zevi
