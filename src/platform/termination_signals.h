#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the event loop, so that a logout
// or Ctrl+C runs the same shutdown path as closing the window.

#include <QObject>

class QSocketNotifier;

namespace zevi {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};

}  // namespace zevi
