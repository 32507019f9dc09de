#pragma once
// What QML sees of a controller operation: true when it ended well, false when it failed (the
// failure is logged, never thrown into the QML engine) or there was nothing to do.

#include <qcoro/qcorotask.h>

#include <QtGlobal>

#include <exception>

namespace zevi {

inline QCoro::Task<bool> qmlOutcome(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (const std::exception &failure) {
        qWarning("zevi: operation failed: %s", failure.what());
        co_return false;
    }
    co_return true;
}

inline QCoro::Task<bool> nothingDone()
{
    co_return false;
}

}  // namespace zevi
