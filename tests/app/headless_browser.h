#pragma once
// Debian's chromium, run headless for a test and driven through its DevTools protocol over a
// pipe: the test's event loop keeps turning while it waits, so servers living on the test's
// thread go on answering the browser.

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

#include <functional>
#include <optional>

namespace zevi::test {

class HeadlessBrowser {
public:
    // Generous: a browser starting on a loaded machine can take many seconds.
    static constexpr int kTimeoutMs = 90000;

    // The browser on PATH, or empty when it is not installed.
    static QString executable();

    HeadlessBrowser() = default;
    HeadlessBrowser(const HeadlessBrowser &) = delete;
    HeadlessBrowser &operator=(const HeadlessBrowser &) = delete;
    // Asks the browser to close, and ends its process group if it does not.
    ~HeadlessBrowser();

    // Starts the browser with a fresh profile; false with the reason in error().
    bool start();

    // A command's result; nothing when the browser answered with an error, fell silent or ended.
    std::optional<QJsonObject> call(const QString &method, const QJsonObject &params = {}, const QString &session = {},
                                    int timeoutMs = kTimeoutMs);
    // How many events arrived so far: an event is awaited among those after such a mark.
    qsizetype eventMark() const { return m_events.size(); }
    // The first event `method` of `session` after `mark`.
    std::optional<QJsonObject> waitForEvent(const QString &method, const QString &session, qsizetype mark,
                                            int timeoutMs = kTimeoutMs);

    // Every event `method` of `session` that arrived after `mark`, oldest first.
    QList<QJsonObject> eventsSince(const QString &method, const QString &session, qsizetype mark);

    // Why the last step failed, with the end of the browser's own output.
    QString error() const;

private:
    void pump();
    bool send(const QByteArray &message);

    QTemporaryDir m_profile;
    pid_t m_pid = -1;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    bool m_ended = false;
    QByteArray m_buffer;
    int m_lastId = 0;
    QList<QJsonObject> m_replies;
    QList<QJsonObject> m_events;
    QString m_error;
};

// One tab at a phone's size: 390×844 CSS pixels at device scale 3, as a touch device.
class PhonePage {
public:
    explicit PhonePage(HeadlessBrowser &browser) : m_browser(browser) {}
    ~PhonePage();

    bool open();
    // Loads `url` and waits for its load event (also fired by the browser's own error page).
    // Returns the HTTP status of the document, 0 when none came.
    int navigate(const QString &url);
    // The value of a JavaScript expression; a null value on failure.
    QJsonValue evaluate(const QString &expression);
    // A left click at the centre of the element `selector` (no quotes in it) names, as a finger's tap would land.
    bool tap(const QString &selector);
    bool typeText(const QString &text);
    // Waits for the next document's load event after `action` ran.
    bool waitForLoadAfter(const std::function<bool()> &action);
    // What the screen shows, in device pixels.
    QImage screenshot();

    HeadlessBrowser &browser() { return m_browser; }

private:
    std::optional<QJsonObject> call(const QString &method, const QJsonObject &params = {});

    HeadlessBrowser &m_browser;
    QString m_target;
    QString m_session;
};

}  // namespace zevi::test
