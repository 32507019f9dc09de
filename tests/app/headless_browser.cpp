#include "headless_browser.h"

#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zevi::test {
namespace {

constexpr int kCloseGraceMs = 15000;

// A copy at 10 or above, so that placing it at 3 or 4 in the child cannot overwrite the other end.
int highCopy(int fd)
{
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return copy;
}

}  // namespace

QString HeadlessBrowser::executable()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

bool HeadlessBrowser::start()
{
    const QString program = executable();
    if (program.isEmpty() || !m_profile.isValid()) {
        m_error = QStringLiteral("no chromium or no temporary directory");
        return false;
    }
    // The browser reads commands from its descriptor 3 and writes answers to 4.
    int commands[2];
    int answers[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const int childIn = highCopy(commands[0]);
    const int childOut = highCopy(answers[1]);
    m_toBrowser = commands[1];
    m_fromBrowser = answers[0];
    fcntl(m_fromBrowser, F_SETFL, O_NONBLOCK);
    // A browser gone away must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);

    const QByteArray log = m_profile.filePath(QStringLiteral("browser.log")).toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, childIn, 3);
    posix_spawn_file_actions_adddup2(&actions, childOut, 4);
    // Its own process group: the browser's helpers end with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    const QList<QByteArray> arguments{
        program.toLocal8Bit(),
        // What a browser in a container without a display or GPU needs.
        "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
        "--user-data-dir=" + m_profile.filePath(QStringLiteral("profile")).toLocal8Bit(),
        "--remote-debugging-pipe",
        // Nothing on the machine or the network may change what the page looks like or where it loads from.
        "--no-first-run", "--no-default-browser-check", "--no-proxy-server", "--disable-extensions",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--lang=ru",
        "about:blank"};
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(childIn);
    close(childOut);
    if (spawned != 0) {
        m_pid = -1;
        m_error = QStringLiteral("cannot start chromium: %1").arg(QString::fromLocal8Bit(strerror(spawned)));
        return false;
    }
    // The browser answers once it is up.
    return call(QStringLiteral("Browser.getVersion")).has_value();
}

HeadlessBrowser::~HeadlessBrowser()
{
    if (m_pid > 0) {
        // Until it is reaped below, the browser's id (and so its group's) cannot be anyone else's.
        const auto exited = [this] {
            siginfo_t info{};
            return waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid;
        };
        if (!m_ended && send(QJsonDocument(QJsonObject{{QStringLiteral("id"), ++m_lastId},
                                                       {QStringLiteral("method"), QStringLiteral("Browser.close")}})
                                 .toJson(QJsonDocument::Compact))) {
            QElapsedTimer clock;
            clock.start();
            while (!exited() && clock.elapsed() < kCloseGraceMs)
                usleep(20000);
        }
        // Whatever is left of this browser: it and its helpers share the group it was started in.
        kill(-m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_toBrowser >= 0)
        close(m_toBrowser);
    if (m_fromBrowser >= 0)
        close(m_fromBrowser);
}

bool HeadlessBrowser::send(const QByteArray &message)
{
    if (m_toBrowser < 0)
        return false;
    const QByteArray framed = message + '\0';
    qsizetype written = 0;
    while (written < framed.size()) {
        const ssize_t n = write(m_toBrowser, framed.constData() + written, size_t(framed.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = QStringLiteral("the browser stopped reading");
            return false;
        }
        written += n;
    }
    return true;
}

void HeadlessBrowser::pump()
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(m_fromBrowser, chunk, sizeof chunk);
        if (n > 0) {
            m_buffer.append(chunk, n);
            continue;
        }
        if (n == 0)
            m_ended = true;
        break;
    }
    qsizetype end;
    while ((end = m_buffer.indexOf('\0')) >= 0) {
        const QJsonObject message = QJsonDocument::fromJson(m_buffer.first(end)).object();
        m_buffer.remove(0, end + 1);
        (message.contains(QStringLiteral("id")) ? m_replies : m_events).append(message);
    }
}

std::optional<QJsonObject> HeadlessBrowser::call(const QString &method, const QJsonObject &params, const QString &session,
                                                 int timeoutMs)
{
    const int id = ++m_lastId;
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    if (!session.isEmpty())
        message.insert(QStringLiteral("sessionId"), session);
    if (!send(QJsonDocument(message).toJson(QJsonDocument::Compact)))
        return std::nullopt;
    std::optional<QJsonObject> reply;
    waitUntil([&] {
        pump();
        for (qsizetype i = 0; i < m_replies.size(); ++i) {
            if (m_replies[i].value(QStringLiteral("id")).toInt() == id) {
                reply = m_replies.takeAt(i);
                return true;
            }
        }
        return m_ended;
    }, timeoutMs);
    if (!reply) {
        m_error = QStringLiteral("%1: no answer%2").arg(method, m_ended ? QStringLiteral(", the browser ended") : QString());
        return std::nullopt;
    }
    if (reply->contains(QStringLiteral("error"))) {
        m_error = QStringLiteral("%1: %2").arg(method, QString::fromUtf8(QJsonDocument(reply->value(QStringLiteral("error")).toObject())
                                                                                .toJson(QJsonDocument::Compact)));
        return std::nullopt;
    }
    return reply->value(QStringLiteral("result")).toObject();
}

std::optional<QJsonObject> HeadlessBrowser::waitForEvent(const QString &method, const QString &session, qsizetype mark,
                                                         int timeoutMs)
{
    std::optional<QJsonObject> found;
    waitUntil([&] {
        const QList<QJsonObject> events = eventsSince(method, session, mark);
        if (!events.isEmpty())
            found = events.constFirst();
        return found || m_ended;
    }, timeoutMs);
    if (!found)
        m_error = QStringLiteral("no %1 event").arg(method);
    return found;
}

QList<QJsonObject> HeadlessBrowser::eventsSince(const QString &method, const QString &session, qsizetype mark)
{
    pump();
    QList<QJsonObject> found;
    for (qsizetype i = mark; i < m_events.size(); ++i) {
        if (m_events[i].value(QStringLiteral("method")).toString() == method
            && m_events[i].value(QStringLiteral("sessionId")).toString() == session)
            found.append(m_events[i].value(QStringLiteral("params")).toObject());
    }
    return found;
}

QString HeadlessBrowser::error() const
{
    QFile log(m_profile.filePath(QStringLiteral("browser.log")));
    log.open(QIODevice::ReadOnly);
    const QByteArray output = log.readAll();
    return m_error + QStringLiteral("\nbrowser output (end):\n") + QString::fromLocal8Bit(output.right(2000));
}

PhonePage::~PhonePage()
{
    if (!m_target.isEmpty())
        m_browser.call(QStringLiteral("Target.closeTarget"), {{QStringLiteral("targetId"), m_target}});
}

std::optional<QJsonObject> PhonePage::call(const QString &method, const QJsonObject &params)
{
    return m_browser.call(method, params, m_session);
}

bool PhonePage::open()
{
    const auto target = m_browser.call(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), QStringLiteral("about:blank")}});
    if (!target)
        return false;
    m_target = target->value(QStringLiteral("targetId")).toString();
    const auto attached = m_browser.call(QStringLiteral("Target.attachToTarget"),
                                         {{QStringLiteral("targetId"), m_target}, {QStringLiteral("flatten"), true}});
    if (!attached)
        return false;
    m_session = attached->value(QStringLiteral("sessionId")).toString();
    return call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
                {{QStringLiteral("width"), 390}, {QStringLiteral("height"), 844}, {QStringLiteral("deviceScaleFactor"), 3},
                 {QStringLiteral("mobile"), true}})
           && call(QStringLiteral("Emulation.setTouchEmulationEnabled"), {{QStringLiteral("enabled"), true}})
           && call(QStringLiteral("Page.enable")) && call(QStringLiteral("Network.enable"));
}

int PhonePage::navigate(const QString &url)
{
    const qsizetype mark = m_browser.eventMark();
    if (!waitForLoadAfter([&] { return call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}}).has_value(); }))
        return 0;
    // The document's answer came before its load event, among the page's other requests.
    const auto responses = m_browser.eventsSince(QStringLiteral("Network.responseReceived"), m_session, mark);
    for (const QJsonObject &response : responses) {
        if (response.value(QStringLiteral("type")).toString() == QStringLiteral("Document"))
            return response.value(QStringLiteral("response")).toObject().value(QStringLiteral("status")).toInt();
    }
    return 0;
}

QJsonValue PhonePage::evaluate(const QString &expression)
{
    const auto result = call(QStringLiteral("Runtime.evaluate"),
                             {{QStringLiteral("expression"), expression}, {QStringLiteral("returnByValue"), true},
                              {QStringLiteral("awaitPromise"), true}});
    if (!result || result->contains(QStringLiteral("exceptionDetails")))
        return QJsonValue();
    return result->value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

bool PhonePage::tap(const QString &selector)
{
    const QJsonArray centre = evaluate(QStringLiteral("(() => { const r = document.querySelector('%1').getBoundingClientRect();"
                                                      " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
                                           .arg(selector))
                                  .toArray();
    if (centre.size() != 2)
        return false;
    for (const char *type : {"mousePressed", "mouseReleased"}) {
        if (!call(QStringLiteral("Input.dispatchMouseEvent"),
                  {{QStringLiteral("type"), QString::fromLatin1(type)}, {QStringLiteral("x"), centre[0]}, {QStringLiteral("y"), centre[1]},
                   {QStringLiteral("button"), QStringLiteral("left")}, {QStringLiteral("clickCount"), 1}}))
            return false;
    }
    return true;
}

bool PhonePage::typeText(const QString &text)
{
    return call(QStringLiteral("Input.insertText"), {{QStringLiteral("text"), text}}).has_value();
}

bool PhonePage::waitForLoadAfter(const std::function<bool()> &action)
{
    const qsizetype mark = m_browser.eventMark();
    return action() && m_browser.waitForEvent(QStringLiteral("Page.loadEventFired"), m_session, mark).has_value();
}

QImage PhonePage::screenshot()
{
    const auto shot = call(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}});
    if (!shot)
        return {};
    return QImage::fromData(QByteArray::fromBase64(shot->value(QStringLiteral("data")).toString().toLatin1()), "PNG");
}

}  // namespace zevi::test
