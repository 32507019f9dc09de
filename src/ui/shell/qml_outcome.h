#pragma once
// What QML gets from every operation, one shape for all: {done, error}. `done` is true when it
// ended well (for an import: something was added); `error` is the user's sentence when it failed,
// else "". A failure never reaches the QML engine as an exception, and no screen words it anew.

#include "app/controller_errors.h"

#include <qcoro/qcorotask.h>

#include <QVariantMap>

#include <exception>

namespace zevi {

inline QVariantMap outcomeOf(bool done, const QString &error = QString())
{
    return {{QStringLiteral("done"), done}, {QStringLiteral("error"), error}};
}

inline bool isDone(const QVariantMap &outcome)
{
    return outcome.value(QStringLiteral("done")).toBool();
}

inline QCoro::Task<QVariantMap> qmlOutcome(QCoro::Task<> task)
{
    std::exception_ptr failure;
    try {
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? outcomeOf(false, failureSentence(failure)) : outcomeOf(true);
}

// `done` is the operation's own answer.
inline QCoro::Task<QVariantMap> qmlOutcome(QCoro::Task<bool> task)
{
    std::exception_ptr failure;
    bool done = false;
    try {
        done = co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? outcomeOf(false, failureSentence(failure)) : outcomeOf(done);
}

// An outcome known at once.
inline QCoro::Task<QVariantMap> settled(QVariantMap outcome)
{
    co_return outcome;
}

inline QCoro::Task<QVariantMap> nothingDone()
{
    return settled(outcomeOf(false));
}

}  // namespace zevi
