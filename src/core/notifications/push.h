#pragma once
// Desktop notifications of zevi itself: the maker's push messages, each shown at most once per
// device, and the reminder that a subscription is about to run out. All state lives in the
// preference store, so the window and the background task share it.

#include "core/notifications/desktop_notifier.h"
#include "features/remote/domain/remote_config.h"
#include "platform/preference_store.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zevi {

class Push {
public:
    // Milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    static constexpr int kSeenLimit = 100;
    static constexpr int kExpiryNumber = 7001;

    // Without a notifier, the process-wide one on the session bus is used, whose clicks go to
    // `open`.
    explicit Push(PreferenceStore preferences = PreferenceStore(), Clock now = {},
                  DesktopNotifier *notifier = nullptr);

    // Shows the due push messages. The first run on a device only records when it started, so
    // messages older than the installation are never shown. Never throws.
    QCoro::Task<> deliver(RemoteConfig config, QString platform, QStringList providerIds, QString version);
    // At most one reminder a day, for any subscription, in the last three days before `expiry`
    // (seconds since the epoch). Shown even when push messages are switched off. Never throws.
    QCoro::Task<> expiryReminder(QString title, qint64 expiry);
    // True when the desktop accepted the notification. A payload is opened on click when it is
    // an "https://" address.
    QCoro::Task<bool> show(int number, QString title, QString body, std::optional<QString> payload);
    // Push messages wanted or not; throws FileError when that cannot be stored.
    void setEnabled(bool on);

    // A clicked notification's payload: an "https://" address goes to `launch` (by default the
    // desktop's opener); anything else is ignored.
    static void open(const QString &payload, const std::function<void(const QString &)> &launch = launchBrowser);
    static void launchBrowser(const QString &address);

    // A stable non-negative number for a push id, so a message shown again replaces itself.
    static int numberFor(const QString &pushId);

private:
    qint64 nowSeconds() const;
    DesktopNotifier &notifier() const;

    PreferenceStore m_preferences;
    Clock m_now;
    DesktopNotifier *m_notifier;
};

}  // namespace zevi
