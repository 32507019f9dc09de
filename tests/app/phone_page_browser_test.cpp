// The phone-import page as a phone's browser shows it: Debian's chromium, headless at a phone's
// size, against the real server. Its pictures go to the directory named by the first argument
// as phone-browser-<page>.png. Without chromium the test is skipped (exit code 77).

#include "headless_browser.h"
#include "ui/adding/phone_import_server.h"

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using zevi::PhoneImportServer;
using zevi::test::HeadlessBrowser;
using zevi::test::PhonePage;

namespace {

QString g_pictures;

constexpr int kWidth = 390;
constexpr int kScale = 3;

bool near(QColor colour, QColor expected)
{
    return std::abs(colour.red() - expected.red()) <= 8 && std::abs(colour.green() - expected.green()) <= 8
           && std::abs(colour.blue() - expected.blue()) <= 8;
}

class PhonePageInBrowser : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        browser = new HeadlessBrowser;
        started = browser->start();
    }
    static void TearDownTestSuite()
    {
        delete browser;
        browser = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(started) << browser->error().toStdString();
        server = std::make_unique<PhoneImportServer>();
        server->setInterfaceSource([] {
            return QList<zevi::NetworkInterfaceEntry>{{QStringLiteral("wlan0"), {QHostAddress(QStringLiteral("192.168.1.23"))}}};
        });
        server->setListenAddress(QHostAddress::LocalHost);
        server->_start();
        ASSERT_NE(server->port(), 0) << server->error().toStdString();
        page = std::make_unique<PhonePage>(*browser);
        ASSERT_TRUE(page->open()) << browser->error().toStdString();
    }
    void TearDown() override
    {
        page.reset();
        server.reset();
    }

    QString address(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server->port()).arg(path); }
    QString formAddress() const { return address(QLatin1Char('/') + server->token()); }

    // Saves what the screen shows for review, and hands it back for checks.
    QImage picture(const char *name)
    {
        const QImage image = page->screenshot();
        EXPECT_FALSE(image.isNull()) << name << ": " << browser->error().toStdString();
        EXPECT_TRUE(image.save(QDir(g_pictures).filePath(QStringLiteral("phone-browser-%1.png").arg(QString::fromLatin1(name)))))
            << name;
        return image;
    }
    // The colour in a screenshot just inside the left end of `selector`'s element, clear of its text.
    QColor colourInside(const QImage &image, const QString &selector)
    {
        const QJsonArray centre = page->evaluate(QStringLiteral("(() => { const r = document.querySelector('%1').getBoundingClientRect();"
                                                                " return [r.x + 12, r.y + r.height / 2]; })()")
                                                     .arg(selector))
                                      .toArray();
        if (centre.size() != 2)
            return {};
        return image.pixelColor(int(centre[0].toDouble() * kScale), int(centre[1].toDouble() * kScale));
    }

    static inline HeadlessBrowser *browser = nullptr;
    static inline bool started = false;
    std::unique_ptr<PhoneImportServer> server;
    std::unique_ptr<PhonePage> page;
};

TEST_F(PhonePageInBrowser, TheFormFitsAPhoneAndItsFieldIsLabelled)
{
    ASSERT_EQ(page->navigate(formAddress()), 200) << browser->error().toStdString();
    const QJsonObject facts = page->evaluate(QStringLiteral(R"((() => {
        const field = document.querySelector('form textarea[name="link"]');
        const button = document.querySelector('form button[type="submit"]');
        const viewport = document.querySelector('meta[name="viewport"]');
        const right = el => el ? el.getBoundingClientRect().right : 1e9;
        return {
            lang: document.documentElement.lang,
            viewport: viewport ? viewport.content : '',
            labels: field ? Array.from(field.labels).map(l => l.textContent.trim()) : [],
            innerWidth: window.innerWidth,
            scrollWidth: document.documentElement.scrollWidth,
            scale: window.devicePixelRatio,
            widest: Math.max(right(field), right(button)),
            button: button ? button.textContent.trim() : '',
            buttonHeight: button ? button.getBoundingClientRect().height : 0,
        };
    })())")).toObject();
    ASSERT_FALSE(facts.isEmpty()) << browser->error().toStdString();
    EXPECT_EQ(facts[u"lang"].toString(), QStringLiteral("ru"));
    EXPECT_TRUE(facts[u"viewport"].toString().contains(QStringLiteral("width=device-width"))) << facts[u"viewport"].toString().toStdString();
    EXPECT_EQ(facts[u"labels"].toArray(), QJsonArray{QStringLiteral("Вставьте ссылку на подписку. Она появится на устройстве.")});
    // The browser applies autofocus after the load, when it next updates the page.
    EXPECT_TRUE(page->evaluate(QStringLiteral(R"(new Promise(resolve => {
        const field = document.querySelector('form textarea[name="link"]');
        const started = Date.now();
        const check = () => {
            if (field !== null && document.activeElement === field)
                resolve(true);
            else if (Date.now() - started > 20000)
                resolve(false);
            else
                setTimeout(check, 20);
        };
        check();
    }))")).toBool()) << "the field has the keyboard on opening";
    // The page is laid out at the phone's width, not a desktop's, and nothing reaches past it.
    EXPECT_EQ(facts[u"innerWidth"].toInt(), kWidth);
    EXPECT_EQ(facts[u"scale"].toInt(), kScale);
    EXPECT_LE(facts[u"scrollWidth"].toInt(), facts[u"innerWidth"].toInt());
    EXPECT_LE(facts[u"widest"].toDouble(), kWidth);
    EXPECT_EQ(facts[u"button"].toString(), QStringLiteral("Отправить"));
    EXPECT_EQ(facts[u"buttonHeight"].toInt(), 56);

    const QImage image = picture("form");
    EXPECT_EQ(image.size(), QSize(kWidth * kScale, 844 * kScale));
    EXPECT_TRUE(near(image.pixelColor(4, 4), QColor(0x0B, 0x0B, 0x0C))) << image.pixelColor(4, 4).name().toStdString();
    // The button is drawn where the page says it is: the picture shows the page as laid out.
    const QColor button = colourInside(image, QStringLiteral("button"));
    EXPECT_TRUE(near(button, QColor(0xC9, 0xA8, 0x76))) << button.name().toStdString();
}

TEST_F(PhonePageInBrowser, SendingTheFormHandsTheLinkToTheDesktop)
{
    ASSERT_EQ(page->navigate(formAddress()), 200) << browser->error().toStdString();
    // Typed as a phone's keyboard would, with the flag and Cyrillic of a real server's name.
    const QString link = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@de.example.com:443?security=tls&type=ws"
                                        "#🇩🇪 Германия, Франкфурт");
    ASSERT_TRUE(page->tap(QStringLiteral("textarea"))) << browser->error().toStdString();
    ASSERT_TRUE(page->typeText(QStringLiteral("  ") + link + QStringLiteral("\n"))) << browser->error().toStdString();
    EXPECT_EQ(page->evaluate(QStringLiteral("document.querySelector('textarea').value.trim()")).toString(), link);
    picture("form-filled");
    ASSERT_TRUE(page->waitForLoadAfter([&] { return page->tap(QStringLiteral("button")); })) << browser->error().toStdString();

    EXPECT_EQ(page->evaluate(QStringLiteral("document.querySelector('h1').textContent")).toString(), QStringLiteral("Готово"));
    EXPECT_EQ(page->evaluate(QStringLiteral("document.documentElement.scrollWidth <= window.innerWidth")).toBool(), true);
    picture("sent");
    // The desktop holds the link, masked, until the user agrees; then it is handed over whole.
    EXPECT_EQ(server->waitingLink(), QStringLiteral("vless://de.example.com"));
    QSignalSpy received(server.get(), &PhoneImportServer::linkReceived);
    server->acceptLink();
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), link);
}

TEST_F(PhonePageInBrowser, AWrongAddressFindsNothingAndSendsNothing)
{
    QString wrongToken = server->token();
    wrongToken[0] = wrongToken[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    for (const QString &path : {QLatin1Char('/') + wrongToken, QStringLiteral("/"), QLatin1Char('/') + server->token() + QLatin1Char('/')}) {
        EXPECT_EQ(page->navigate(address(path)), 404) << path.toStdString() << ": " << browser->error().toStdString();
        // The browser shows its own page: nothing of ours, no form to send.
        EXPECT_EQ(page->evaluate(QStringLiteral("document.querySelector('form textarea[name=\"link\"]') === null")).toBool(), true)
            << path.toStdString();
    }
    picture("not-found");
    EXPECT_TRUE(server->waitingLink().isEmpty());
}

}  // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (HeadlessBrowser::executable().isEmpty()) {
        std::puts("chromium is not installed (scripts/setup installs it): skipped");
        return 77;
    }
    g_pictures = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(g_pictures);
    return RUN_ALL_TESTS();
}
