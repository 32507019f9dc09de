#pragma once
// What a work scheduler may run while the window is closed: refresh the subscriptions that are
// due, fetch the maker's configuration, show its push messages and report statistics. The window
// picks the refreshed subscriptions up from storage the next time it reloads.

#include "core/notifications/push.h"
#include "core/storage/storage.h"
#include "features/remote/remote_config_store.h"
#include "features/subscription/data/subscription_service.h"
#include "platform/preference_store.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zevi {

struct BackgroundServices {
    PreferenceStore preferences;
    Storage storage;
    std::shared_ptr<RemnawaveSource> source = std::make_shared<RemnawaveSource>();
    RemoteConfigAddresses remoteAddresses = RemoteConfigAddresses::standard();
    QUrl statisticsEndpoint;          // empty: the maker's
    DesktopNotifier *notifier = nullptr;  // none: the desktop's, on the session bus
    std::function<qint64()> now;      // milliseconds since the epoch; none: the system clock
};

class BackgroundWork {
public:
    static constexpr int kDefaultUpdateHours = 12;

    explicit BackgroundWork(BackgroundServices services = {});

    // One run: the cached remote configuration (so recognised providers are known), then the
    // stale subscriptions, then the remote tick. Every failure is swallowed.
    QCoro::Task<> run();
    QCoro::Task<> updateStaleSubscriptions();
    QCoro::Task<> remoteTick();

private:
    qint64 nowMs() const;

    BackgroundServices m_services;
};

}  // namespace zevi
