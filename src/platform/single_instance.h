#pragma once
// One window per user. The first process holds a lock and listens on a local socket in the user's
// private runtime directory; a later one hands its application link (or nothing, to bring the
// window forward) over that socket and exits. The listener accepts only a well-formed message from
// a process of the same user.

#include <QObject>
#include <QString>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace zevi {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxMessageBytes = 16 * 1024;
    static constexpr int kReadLimitMs = 2000;

    // $XDG_RUNTIME_DIR/zevi/instance.sock, or the run directory when there is no runtime directory.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance and listens; false when another process already is.
    bool claim();
    // Hands the link to the running instance, waiting up to `timeoutMs` for it to take it.
    // True when it did: this process has nothing more to do.
    bool handOver(const std::optional<QString> &link, int timeoutMs = 3000) const;

signals:
    // Another start of the program: bring the window forward and open the link, if any.
    void activated(const std::optional<QString> &link);

private:
    void accept();
    void read(QLocalSocket *socket);

    QString m_socketPath;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
};

}  // namespace zevi
