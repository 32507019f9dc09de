#pragma once
// Host names resolved through DNS-over-HTTPS (the JSON form), for networks whose own DNS is
// blocked or poisoned.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace zevi {

struct DohOptions {
    // Asked in this order; addressed by IP so that no ordinary DNS is needed to reach them.
    QStringList resolvers = {QStringLiteral("https://1.1.1.1/dns-query"), QStringLiteral("https://8.8.8.8/resolve"),
                             QStringLiteral("https://94.140.14.14/resolve")};
    std::chrono::milliseconds connectTimeout{5000};
    // Longest wait for the answer once connected. A resolver that keeps trickling bytes is also
    // dropped once connectTimeout + answerTimeout have passed in all.
    std::chrono::milliseconds answerTimeout{6000};
    // A real answer is a few hundred bytes; a resolver that sends more is ignored.
    qint64 maxBodyBytes = 1024 * 1024;
};

// IPv4 addresses of the A records of a JSON DNS answer, in answer order. Entries whose data is
// not an IPv4 address are dropped, so nothing else can ever be used as a connection target.
QStringList dohAddresses(const QByteArray &body);

// The first resolver that names at least one address wins; every failure moves on to the next.
// An empty list when none does. Never fails.
QCoro::Task<QStringList> resolveDoh(QString host, DohOptions options);

}  // namespace zevi
