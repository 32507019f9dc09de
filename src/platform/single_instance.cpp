#include "platform/single_instance.h"

#include "platform/app_paths.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zevi {
namespace {

const QByteArray kOpen = "zevi/1 open";
const QByteArray kAccepted = "ok\n";

bool fromSameUser(const QLocalSocket &socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const int fd = int(socket.socketDescriptor());
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

// "zevi/1 open" alone, or followed by one space and a link of printable text.
std::optional<std::optional<QString>> parseMessage(const QByteArray &line)
{
    if (line == kOpen)
        return std::optional<QString>();
    if (!line.startsWith(kOpen + ' ') || line.size() == kOpen.size() + 1)
        return std::nullopt;
    const QString link = QString::fromUtf8(line.mid(kOpen.size() + 1));
    if (link.toUtf8() != line.mid(kOpen.size() + 1))
        return std::nullopt;  // not UTF-8
    for (const QChar c : link) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    return std::optional<QString>(link);
}

}  // namespace

QString SingleInstance::defaultSocketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString dir = runtime.isEmpty() ? runDir() : runtime + QStringLiteral("/zevi");
    return dir + QStringLiteral("/instance.sock");
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent) : QObject(parent), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool SingleInstance::claim()
{
    if (!makePrivateDirectory(QFileInfo(m_socketPath).path()))
        return false;
    // The lock decides who listens, so two programs started at once never both remove and
    // re-create the socket.
    const QByteArray lockPath = QFile::encodeName(m_socketPath + QStringLiteral(".lock"));
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0 || ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (m_lockFd >= 0)
            ::close(m_lockFd);
        m_lockFd = -1;
        return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_socketPath);  // left by a crashed run: the lock was free
    if (!m_server->listen(m_socketPath))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

bool SingleInstance::handOver(const std::optional<QString> &link, int timeoutMs) const
{
    QByteArray message = kOpen;
    if (link)
        message += ' ' + link->toUtf8();
    message += '\n';
    if (message.size() > kMaxMessageBytes)
        return false;

    // The running instance may still be starting: try until the deadline.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            QThread::msleep(50);
            continue;
        }
        socket.write(message);
        socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
        QByteArray reply;
        while (!reply.contains('\n') && socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            reply += socket.readAll();
        return reply == kAccepted;
    }
    return false;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!fromSameUser(*socket)) {
            socket->abort();
            continue;
        }
        // A client that says nothing must not hold the connection forever.
        QTimer::singleShot(kReadLimitMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket *socket)
{
    if (socket->bytesAvailable() > kMaxMessageBytes) {
        socket->abort();
        return;
    }
    if (!socket->canReadLine())
        return;
    const QByteArray line = socket->readLine(kMaxMessageBytes).chopped(1);
    const auto link = parseMessage(line);
    if (!link || socket->bytesAvailable() > 0) {
        socket->abort();
        return;
    }
    socket->write(kAccepted);
    socket->disconnectFromServer();
    emit activated(*link);
}

}  // namespace zevi
