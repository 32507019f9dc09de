#pragma once
// Anonymous usage statistics. Every piece of state lives in the preference store, so the window
// and the background task report through the same keys; an object holds only where to report
// and how to read the time.

#include "core/common/json.h"
#include "platform/preference_store.h"

#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <string_view>

namespace zevi {

class Telemetry {
public:
    // Milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    // Hashed in front of the hwid, so the reported number is neither the hwid that subscription
    // panels may receive nor anything else derived from the machine id.
    static constexpr std::string_view kIdSalt = "zevi-stat:";
    static_assert(kIdSalt.size() == 10 && kIdSalt.back() == ':');

    static constexpr qint64 kSpacingMs = 6 * 60 * 60 * 1000;

    // The maker's statistics address; its host is chosen when the program is built.
    static QUrl standardEndpoint();
    static qint64 systemNow();

    explicit Telemetry(PreferenceStore preferences = PreferenceStore(), QUrl endpoint = standardEndpoint(),
                       Clock now = &systemNow);

    // remember, ack and countSession log storage failures and swallow them: statistics never
    // disturb their caller.

    // Keeps what reports are built from: the device map (with "platform" added), the consent and
    // the ids of the user's recognised providers.
    void remember(const Json &device, bool consent, const QString &platform, const QStringList &providerIds);
    // Reports when the user agreed and a report is due: at once while shown pushes wait to be
    // acknowledged, otherwise at most every kSpacingMs. True when the server accepted a report.
    // Never throws; nothing changes on a failure. The task needs nothing of this object.
    QCoro::Task<bool> send() const;
    // Adds shown push ids to the pending acknowledgements, each once.
    void ack(const QStringList &pushIds);
    // Counts one ended connection of the given length.
    void countSession(qint64 seconds);

    // The pseudonymous device number sent in place of the hwid.
    static QString reportId(const QString &hwid);

private:
    PreferenceStore m_preferences;
    QUrl m_endpoint;
    Clock m_now;
};

}  // namespace zevi
