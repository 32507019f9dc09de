#pragma once
// Downloads subscriptions from provider panels: device headers out, provider headers in, a
// DNS-over-HTTPS rescue for networks whose DNS is blocked, and the answer checked and filled
// into the subscription record.

#include "core/common/json.h"
#include "features/subscription/data/doh_resolver.h"
#include "features/subscription/domain/server.h"
#include "platform/http_client.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zevi {

// Sent with every subscription request; an absent field sends no header.
struct DeviceHeaders {
    QString userAgent;
    std::optional<QString> hwid;
    std::optional<QString> os;
    std::optional<QString> osVersion;
    std::optional<QString> model;

    // {"ua", "hwid", "os", "ver", "model"} in this order, null for an absent field: the stored
    // form the background refresh reads back.
    Json toJson() const;
    // Nothing unless an object with a text "ua"; a field that is not text is absent.
    static std::optional<DeviceHeaders> fromJson(const Json &object);
};

// An expected failure; its message is a finished Russian sentence to show as it is.
class SubscriptionException : public std::runtime_error {
public:
    explicit SubscriptionException(const QString &message);
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

struct RemnawaveSourceOptions {
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds receiveTimeout{25000};
    int maxRedirects = 5;
    // Real subscriptions stay far below this; anything larger is refused as an unsupported format.
    qint64 maxBodyBytes = 32 * 1024 * 1024;
    qint64 maxHeaderBytes = 256 * 1024;
    DohOptions doh;
};

// Keeps no state between calls: every attempt gets its own HTTP client. The source may be
// destroyed while a call is in flight; the call then runs to its end on its own copy of the
// options. The subscription handed to fetch must outlive the call.
class RemnawaveSource {
public:
    explicit RemnawaveSource(RemnawaveSourceOptions options = {});

    // Trimmed, with "https://" put in front unless it already names http or https.
    static QString normalizeUrl(const QString &text);

    // Fills the subscription in place once the answer has passed every check; on failure it is
    // left untouched. Fails with SubscriptionException.
    QCoro::Task<void> fetch(Subscription &subscription, DeviceHeaders headers);
    // The body of a 200 answer; fails with SubscriptionException "Файл недоступен".
    QCoro::Task<QString> getText(QString address);
    // IPv4 addresses of the host, possibly none. Never fails.
    QCoro::Task<QStringList> resolveDoh(QString host);

private:
    using Options = std::shared_ptr<const RemnawaveSourceOptions>;

    static QCoro::Task<void> fetchWith(Options options, Subscription &subscription, DeviceHeaders device);
    static QCoro::Task<QString> getTextWith(Options options, QString address);

    static HttpClientOptions options(const RemnawaveSourceOptions &source);
    // Every connection goes to this IP; the Host header, SNI and certificate check keep the
    // URL's host name.
    static std::unique_ptr<HttpClient> dioForIp(const RemnawaveSourceOptions &source, const QString &ip);
    static QCoro::Task<std::optional<HttpResponse>> retryViaDoh(Options options, QUrl address, HttpHeaders headers);
    static QCoro::Task<std::optional<HttpResponse>> fallback(Options options, const Subscription &subscription,
                                                             HttpHeaders headers);
    static void apply(Subscription &subscription, const HttpResponse &response);
    static std::optional<QString> decodeHeader(const std::optional<QString> &value);
    static bool isDnsError(const HttpError &error);
    static QString explain(const HttpError &error);

    Options m_options;
};

}  // namespace zevi
