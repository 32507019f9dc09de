#pragma once

// Runs the event loop until `condition` holds or `timeoutMs` has passed; returns whether it held.
// Unlike QAbstractSocket::waitFor*, servers living on the test's own thread keep answering.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

template<typename Condition>
bool waitUntil(Condition &&condition, int timeoutMs)
{
    if (condition())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (condition() || clock.elapsed() >= timeoutMs)
            loop.quit();
    });
    tick.start();
    loop.exec();
    return condition();
}
