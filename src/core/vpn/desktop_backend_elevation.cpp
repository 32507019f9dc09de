#include "core/vpn/desktop_backend.h"

#include "core/vpn/child_process.h"
#include "core/vpn/desktop_backend_internal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace zevi {

using namespace std::chrono_literals;
using namespace backend_detail;

namespace {

const char *const kNoAdmin = "Не удалось получить права администратора";
const char *const kNoHelper = "Не найден помощник zevi-core-helper для режима VPN";
const QString kHelperName = QStringLiteral("zevi-core-helper");
// pkexec waits for the user to type a password.
constexpr auto kElevationLimit = 10min;

}  // namespace

QString DesktopBackend::coreHelperPath() const
{
    if (!m_options.coreHelper.isEmpty())
        return m_options.coreHelper;
    const QString programDir = QCoreApplication::applicationDirPath();
    for (const QString &candidate : {programDir + u'/' + kHelperName,
                                     QDir::cleanPath(programDir + QStringLiteral("/../lib/zevi/") + kHelperName)}) {
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return {};
}

QCoro::Task<> DesktopBackend::startElevated(QString configPath, QString runDir, quint64 operation)
{
    QPointer<DesktopBackend> self(this);
    co_await ensureHelper(runDir, operation);
    if (!self || !isCurrent(operation))
        throw Superseded{};
    const quint64 mine = ++m_helperStarts;
    const QString answer = co_await askHelper(QStringLiteral("start ") + configPath);
    if (!self)
        throw Superseded{};
    if (!answer.startsWith(QStringLiteral("started "))) {
        if (!isCurrent(operation))
            throw Superseded{};
        throw std::runtime_error(answer.mid(6).toStdString());  // after "error "
    }
    if (!isCurrent(operation)) {
        // Taken over while the core was starting; unless a newer start replaced it already,
        // nobody else knows it runs.
        if (m_helperStarts == mine)
            co_await askHelper(QStringLiteral("stop"));
        throw Superseded{};
    }
    m_elevatedPid = answer.mid(8).toLongLong();
}

QCoro::Task<> DesktopBackend::ensureHelper(QString runDir, quint64 operation)
{
    QPointer<DesktopBackend> self(this);
    if (m_helper && m_helperReady && m_helper->state() == QProcess::Running)
        co_return;
    // One still asking for the password is waited for: a quick switch asks only once.
    if (!m_helper || m_helper->state() == QProcess::NotRunning) {
        co_await endHelper();
        if (!self || !isCurrent(operation))
            throw Superseded{};
        const QString helperPath = coreHelperPath();
        if (helperPath.isEmpty())
            throw std::runtime_error(kNoHelper);
        const QString pkexec = findProgram(QStringLiteral("pkexec"));
        if (pkexec.isEmpty())
            throw std::runtime_error(kNoAdmin);
        const CoreLocation core = coreLocation();

        auto *process = new QProcess(this);
        m_helper = process;
        m_helperReady = false;
        m_helperRefusal.reset();
        m_helperPending.clear();
        m_helperAnswers.clear();
        m_helperAsked = 0;
        m_helperAnswered = 0;
        process->setStandardErrorFile(QProcess::nullDevice());
        connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { onHelperOutput(process); });
        connect(process, &QProcess::finished, this, [this, process] { onHelperEnded(process); });
        // The paths are fixed now; the helper checks them before it says "ready".
        const QStringList arguments{helperPath, QFileInfo(core.executable).canonicalFilePath(),
                                    QFileInfo(core.assetDir).canonicalFilePath(), QFileInfo(runDir).canonicalFilePath()};
        process->start(pkexec, arguments);
    }

    const QPointer<QProcess> watched = m_helper;
    QElapsedTimer clock;
    clock.start();
    while (watched && m_helper == watched && !m_helperReady && watched->state() != QProcess::NotRunning
           && clock.elapsed() < std::chrono::milliseconds(kElevationLimit).count()) {
        Bell wake;
        connect(m_helperBell, &Bell::rung, &wake, &Bell::rung);
        co_await qCoro(&wake, &Bell::rung, 1s);
        if (!self)
            throw Superseded{};
    }
    if (!isCurrent(operation))
        throw Superseded{};  // whoever took over deals with the helper
    if (watched && m_helper == watched && m_helperReady)
        co_return;
    const std::optional<QString> refusal = m_helperRefusal;  // kept after the helper ended
    co_await endHelper();
    if (refusal)
        throw std::runtime_error("Помощник VPN отказался: " + refusal->toStdString());
    throw std::runtime_error(kNoAdmin);
}

QCoro::Task<QString> DesktopBackend::askHelper(QString command)
{
    QPointer<DesktopBackend> self(this);
    const QPointer<QProcess> helper = m_helper;
    if (!helper || !m_helperReady)
        co_return QStringLiteral("error the helper is not running");
    const quint64 ticket = ++m_helperAsked;
    helper->write(command.toUtf8() + '\n');
    while (self && helper && helper == m_helper && m_helperAnswered < ticket) {
        Bell wake;
        connect(m_helperBell, &Bell::rung, &wake, &Bell::rung);
        co_await qCoro(&wake, &Bell::rung, 1s);
    }
    if (!self || helper != m_helper || !m_helperAnswers.contains(ticket))
        co_return QStringLiteral("error the helper ended");
    co_return m_helperAnswers.take(ticket);
}

QCoro::Task<> DesktopBackend::endHelper()
{
    const QPointer<QProcess> helper = std::exchange(m_helper, nullptr);
    const bool ready = std::exchange(m_helperReady, false);
    emit m_helperBell->rung();
    if (!helper)
        co_return;
    helper->closeWriteChannel();
    if (ready) {
        // It stops the core (a few seconds at most) and exits.
        const std::optional<std::chrono::milliseconds> limit = kTerminateGrace + 2s;
        co_await waitWhileIn(helper, QProcess::Running, limit);
    }
    if (helper && helper->state() != QProcess::NotRunning)
        helper->terminate();  // pkexec still asking for the password is ours to end
    disposeWhenEnded(helper);
}

void DesktopBackend::onHelperOutput(QProcess *helper)
{
    const QByteArray bytes = helper->readAllStandardOutput();
    if (helper != m_helper)
        return;  // a helper being ended; its core is going with it
    m_helperPending += bytes;
    qsizetype from = 0;
    for (qsizetype newline; (newline = m_helperPending.indexOf('\n', from)) >= 0; from = newline + 1) {
        const QString line = QString::fromUtf8(m_helperPending.mid(from, newline - from));
        if (line.startsWith(QStringLiteral("out "))) {
            addLog(line.mid(4));
        } else if (line == u"ready") {
            m_helperReady = true;
        } else if (line.startsWith(QStringLiteral("exited "))) {
            if (m_elevatedPid) {
                m_elevatedPid.reset();
                coreEnded(line.mid(7).toInt());
            }
        } else if (!m_helperReady) {
            if (line.startsWith(QStringLiteral("error ")))
                m_helperRefusal = line.mid(6);  // it refused what it was given
        } else {
            m_helperAnswers.insert(++m_helperAnswered, line);
        }
    }
    m_helperPending.remove(0, from);
    emit m_helperBell->rung();
}

void DesktopBackend::onHelperEnded(QProcess *helper)
{
    if (helper == m_helper)
        onHelperOutput(helper);  // its last words, an "exited" among them
    if (helper != m_helper)
        return;  // ended by endHelper, which disposes of it
    m_helper = nullptr;
    m_helperReady = false;
    helper->deleteLater();
    emit m_helperBell->rung();
    if (m_elevatedPid) {
        m_elevatedPid.reset();
        addLog(QStringLiteral("Помощник VPN завершился"));
        coreEnded(-1);
    }
}

}  // namespace zevi
