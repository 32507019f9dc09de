// Flags and emoji in server names, in the families the screens use: shaped from the colour emoji
// font, a flag as one glyph, and drawn in colour by the window's own text element.

#include "support/wait_until.h"
#include "ui/ui_setup.h"

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRawFont>
#include <QTextLayout>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <map>

Q_IMPORT_QML_PLUGIN(ZeviPlugin)

namespace zevi {
namespace {

const QString kFlagName = QStringLiteral("🇩🇪 Франкфурт");

// Every glyph of `text` laid out in `font`, by the family of the font it was taken from.
std::map<QString, QList<quint32>> glyphsByFamily(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::map<QString, QList<quint32>> result;
    const auto runs = layout.glyphRuns();
    for (const QGlyphRun &run : runs)
        result[run.rawFont().familyName()] += run.glyphIndexes();
    return result;
}

class EmojiInNames : public ::testing::Test {
protected:
    // The window's fonts and their fallback, as every screen gets them.
    static void SetUpTestSuite() { installUi(*new QQmlEngine(qApp)); }
};

TEST_F(EmojiInNames, FlagsAndSymbolsComeFromTheColourFontAsOneGlyphEach)
{
    // "✈" is also in DejaVu Sans, without colour: the emoji font must be asked first.
    const QString name = kFlagName + QStringLiteral(" ✈");
    for (const char *family : {"Inter", "JetBrains Mono"}) {
        QFont font(QString::fromLatin1(family));
        font.setPixelSize(16);
        const auto glyphs = glyphsByFamily(name, font);
        ASSERT_TRUE(glyphs.contains(kEmojiFamily)) << family << ": the emoji font is not used";
        const QList<quint32> emoji = glyphs.at(kEmojiFamily);
        // Two regional indicators make one flag; a font without them would give two glyphs (or none).
        ASSERT_EQ(emoji.size(), 2) << family;
        EXPECT_NE(emoji[0], 0u) << family;
        EXPECT_NE(emoji[1], 0u) << family;
        // The letters stay in the family asked for.
        EXPECT_TRUE(glyphs.contains(QString::fromLatin1(family))) << family;
        EXPECT_EQ(glyphs.size(), 2u) << family;
    }
}

TEST_F(EmojiInNames, TheWindowsTextDrawsTheFlagInColour)
{
    QQmlApplicationEngine engine;
    installUi(engine);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(QByteArrayLiteral("import QtQuick\n"
                                      "import Zevi\n"
                                      "Window {\n"
                                      "    width: 320; height: 64; visible: true; color: \"white\"\n"
                                      "    AppText { x: 8; y: 8; objectName: \"name\"; color: \"black\"\n"
                                      "              textStyle: TextStyles.styleBodyLarge }\n"
                                      "}\n"));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    ASSERT_NE(window, nullptr);
    QObject *text = window->findChild<QObject *>(QStringLiteral("name"));
    ASSERT_NE(text, nullptr);
    text->setProperty("text", kFlagName);
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }, 10000));

    // Black text on white has no hue: red and gold can only come from the flag.
    const auto countColours = [&] {
        const QImage image = window->grabWindow();
        int red = 0;
        int gold = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.hsvSaturation() < 150 || c.value() < 150)
                    continue;
                const int hue = c.hsvHue();
                red += hue <= 10 || hue >= 350;
                gold += hue >= 35 && hue <= 60;
            }
        }
        return std::pair{red, gold};
    };
    const auto [red, gold] = countColours();
    EXPECT_GE(red, 20);
    EXPECT_GE(gold, 20);

    // The same name without its flag draws no colour at all: the count above is the flag's.
    text->setProperty("text", QStringLiteral("Франкфурт"));
    const auto [plainRed, plainGold] = countColours();
    EXPECT_EQ(plainRed + plainGold, 0);
}

}  // namespace
}  // namespace zevi
