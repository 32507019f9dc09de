#include "features/subscription/data/subscription_service.h"

#include "core/common/text.h"
#include "features/subscription/domain/provider_params.h"
#include "features/subscription/domain/sub_parser.h"

#include <QDateTime>
#include <QHostAddress>

#include <algorithm>
#include <functional>
#include <utility>

namespace zevi {

namespace {

const QString kNotFound = QStringLiteral("Подписка не найдена. Проверьте ссылку или получите новую у вашего сервиса");
const QString kDeviceLimit = QStringLiteral("Достигнут лимит устройств. Удалите устройство у поставщика подписки.");
const QString kUnsupportedFormat = QStringLiteral("Формат подписки не поддерживается");
const QString kNoServers = QStringLiteral("Подписка не содержит доступных серверов");
const QString kDnsFailure = QStringLiteral(
    "Не удалось найти сервер подписки. Проверьте интернет. Если включён другой VPN или «Частный DNS», отключите их и повторите");
const QString kNoAnswer = QStringLiteral("Сервер подписки не отвечает. Попробуйте другую сеть: Wi-Fi или мобильный интернет");
const QString kTlsFailure = QStringLiteral("Не удалось установить защищённое соединение с сервером подписки. Попробуйте другую сеть");
const QString kNoConnection = QStringLiteral("Нет связи с сервером подписки. Проверьте интернет и повторите");
const QString kFileUnavailable = QStringLiteral("Файл недоступен");

// Only the first addresses a resolver names are worth a connection each.
constexpr qsizetype kPinnedAttempts = 2;

// A header value never carries a line break: it would start a header of its own.
QByteArray headerValue(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    bytes.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return bytes;
}

HttpHeaders requestHeaders(const DeviceHeaders &device)
{
    HttpHeaders headers{{"User-Agent", headerValue(device.userAgent)}, {"Accept", "*/*"}};
    const std::pair<const char *, const std::optional<QString> *> optional[] = {
        {"x-hwid", &device.hwid},
        {"x-device-os", &device.os},
        {"x-ver-os", &device.osVersion},
        {"x-device-model", &device.model},
    };
    for (const auto &[name, value] : optional) {
        if (*value)
            headers.append({name, headerValue(**value)});
    }
    return headers;
}

bool isIpLiteral(const QString &host)
{
    return !QHostAddress(host).isNull();
}

// A failure of the answer itself rather than of the network, as the user's sentence: an answer
// too large or malformed to be a subscription, or an address that only leads round in circles.
QString refusal(const HttpError &error)
{
    switch (error.kind()) {
    case HttpErrorKind::tooLarge:
    case HttpErrorKind::other:
        return kUnsupportedFormat;
    case HttpErrorKind::tooManyRedirects:
        return kNotFound;
    default:
        return kNoConnection;
    }
}

std::optional<int> integerOf(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Hours between refreshes as a panel announces them; 0 or less announces none.
std::optional<int> intervalOf(const std::optional<QString> &text)
{
    const std::optional<int> hours = integerOf(text);
    return hours && *hours > 0 ? hours : std::nullopt;
}

std::optional<QString> nonEmpty(std::optional<QString> text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

bool isDomainName(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        const ushort u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '-';
    });
}

// An address the next fetch can actually use; a broken one would cut the subscription off for good.
bool isUsableAddress(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// The answer, or nothing when the server could not be reached; other failures go to the caller.
// The client is owned by the coroutine so that it outlives the request.
QCoro::Task<std::optional<HttpResponse>> getIfReachable(std::unique_ptr<HttpClient> client, QUrl url,
                                                          HttpHeaders headers)
{
    QCoro::Task<HttpResponse> request = client->get(url, headers);
    try {
        HttpResponse response = co_await std::move(request);
        co_return response;
    } catch (const HttpError &error) {
        if (!error.isTransport())
            throw;
    }
    co_return std::nullopt;
}

}  // namespace

Json DeviceHeaders::toJson() const
{
    const auto nullable = [](const std::optional<QString> &value) { return value ? Json(toStd(*value)) : Json(); };
    Json object = Json::object();
    object["ua"] = toStd(userAgent);
    object["hwid"] = nullable(hwid);
    object["os"] = nullable(os);
    object["ver"] = nullable(osVersion);
    object["model"] = nullable(model);
    return object;
}

std::optional<DeviceHeaders> DeviceHeaders::fromJson(const Json &object)
{
    if (!object.is_object())
        return std::nullopt;
    const auto text = [&object](const char *key) -> std::optional<QString> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            return std::nullopt;
        return fromStd(it->get_ref<const std::string &>());
    };
    const std::optional<QString> userAgent = text("ua");
    if (!userAgent)
        return std::nullopt;
    return DeviceHeaders{.userAgent = *userAgent, .hwid = text("hwid"), .os = text("os"), .osVersion = text("ver"), .model = text("model")};
}

SubscriptionException::SubscriptionException(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

RemnawaveSource::RemnawaveSource(RemnawaveSourceOptions options)
    : m_options(std::make_shared<const RemnawaveSourceOptions>(std::move(options)))
{
}

QString RemnawaveSource::normalizeUrl(const QString &text)
{
    const QString trimmed = trimText(text);
    if (trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || trimmed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return trimmed;
    return QStringLiteral("https://") + trimmed;
}

QCoro::Task<void> RemnawaveSource::fetch(Subscription &subscription, DeviceHeaders headers)
{
    return fetchWith(m_options, subscription, std::move(headers));
}

QCoro::Task<QString> RemnawaveSource::getText(QString address)
{
    return getTextWith(m_options, std::move(address));
}

QCoro::Task<QStringList> RemnawaveSource::resolveDoh(QString host)
{
    return zevi::resolveDoh(std::move(host), m_options->doh);
}

HttpClientOptions RemnawaveSource::options(const RemnawaveSourceOptions &source)
{
    HttpClientOptions options;
    options.connectTimeout = source.connectTimeout;
    options.receiveTimeout = source.receiveTimeout;
    options.maxRedirects = source.maxRedirects;
    options.maxBodyBytes = source.maxBodyBytes;
    options.maxHeaderBytes = source.maxHeaderBytes;
    return options;
}

std::unique_ptr<HttpClient> RemnawaveSource::dioForIp(const RemnawaveSourceOptions &source, const QString &ip)
{
    HttpClientOptions pinned = options(source);
    pinned.connectToIp = ip;
    return std::make_unique<HttpClient>(pinned);
}

QCoro::Task<void> RemnawaveSource::fetchWith(Options options, Subscription &subscription, DeviceHeaders device)
{
    const HttpHeaders headers = requestHeaders(device);
    const QUrl url(subscription.url);

    std::optional<HttpResponse> response;
    std::optional<HttpError> firstError;
    try {
        auto client = std::make_unique<HttpClient>(RemnawaveSource::options(*options));
        QCoro::Task<HttpResponse> request = client->get(url, headers);
        response = co_await std::move(request);
    } catch (const HttpError &error) {
        if (!error.isTransport())
            throw SubscriptionException(refusal(error));
        firstError = error;
    }

    if (!response) {
        try {
            QCoro::Task<std::optional<HttpResponse>> retried = retryViaDoh(options, url, headers);
            response = co_await std::move(retried);
            if (!response) {
                QCoro::Task<std::optional<HttpResponse>> fellBack = fallback(options, subscription, headers);
                response = co_await std::move(fellBack);
            }
        } catch (const HttpError &error) {
            throw SubscriptionException(refusal(error));
        }
        if (!response)
            throw SubscriptionException(explain(*firstError));
    }
    apply(subscription, *response);
}

QCoro::Task<std::optional<HttpResponse>> RemnawaveSource::retryViaDoh(Options options, QUrl address, HttpHeaders headers)
{
    const QString host = address.host(QUrl::FullyEncoded);
    if (host.isEmpty() || isIpLiteral(host))
        co_return std::nullopt;

    QCoro::Task<QStringList> resolving = zevi::resolveDoh(host, options->doh);
    const QStringList ips = co_await std::move(resolving);
    for (qsizetype i = 0; i < std::min(ips.size(), kPinnedAttempts); ++i) {
        QCoro::Task<std::optional<HttpResponse>> attempt = getIfReachable(dioForIp(*options, ips[i]), address, headers);
        std::optional<HttpResponse> response = co_await std::move(attempt);
        if (response)
            co_return response;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<HttpResponse>> RemnawaveSource::fallback(Options options, const Subscription &subscription,
                                                                   HttpHeaders headers)
{
    if (!Providers::isPremium(subscription))
        co_return std::nullopt;
    const std::optional<QString> address = subscription.params.text(QStringLiteral("fallback-url"));
    if (!address || !address->startsWith(QLatin1String("https://")))
        co_return std::nullopt;

    QCoro::Task<std::optional<HttpResponse>> attempt =
        getIfReachable(std::make_unique<HttpClient>(RemnawaveSource::options(*options)), QUrl(*address), headers);
    std::optional<HttpResponse> response = co_await std::move(attempt);
    co_return response;
}

void RemnawaveSource::apply(Subscription &subscription, const HttpResponse &response)
{
    const int status = response.status;
    if (status == 404 || status == 502)
        throw SubscriptionException(kNotFound);
    if (status < 200 || status > 299)
        throw SubscriptionException(QStringLiteral("Сервер подписки временно недоступен (код %1). Повторите позже").arg(status));

    const QString body = response.text();
    std::vector<Server> servers;
    try {
        servers = parseSubscriptionBody(body);
    } catch (const MalformedDocumentError &) {
        throw SubscriptionException(kUnsupportedFormat);
    }

    const auto isPlaceholder = [](const Server &server) { return server.isPlaceholder(); };
    const bool onlyPlaceholders = std::all_of(servers.begin(), servers.end(), isPlaceholder);
    if (response.header("x-hwid-max-devices-reached") == QLatin1String("true")
        || (response.header("x-hwid-limit") == QLatin1String("true") && onlyPlaceholders))
        throw SubscriptionException(kDeviceLimit);

    std::vector<Server> real;
    std::copy_if(servers.begin(), servers.end(), std::back_inserter(real), std::not_fn(isPlaceholder));
    if (real.empty()) {
        if (!servers.empty()) {
            // A provider's placeholder carries its notice as its name.
            const QString notice = stripEmoji(servers.front().remark);
            throw SubscriptionException(notice.isEmpty() ? kNoServers : notice);
        }
        throw SubscriptionException(trimText(body).isEmpty() ? kNoServers : kUnsupportedFormat);
    }

    // Every check has passed: from here on nothing fails, so a refused answer changes nothing.
    const ProviderParams bodyParams = ProviderParams::fromBody(body);
    const auto bodyValue = [&bodyParams](const char *name) { return nonEmpty(bodyParams.raw(QLatin1String(name))); };

    subscription.servers = std::move(real);
    subscription.updatedAt = QDateTime::currentDateTime();
    subscription.userInfo = UserInfo::parse(response.header("subscription-userinfo"));
    subscription.announce = decodeHeader(response.header("announce"));
    subscription.supportUrl = response.header("support-url");
    subscription.webUrl = response.header("profile-web-page-url");
    subscription.updateHours = intervalOf(response.header("profile-update-interval"));
    subscription.routingHeader = response.header("routing");

    ProviderParams params = bodyParams;
    for (const QString &name : ProviderParams::recognisedNames()) {
        if (std::optional<QString> value = response.header(name.toLatin1()))
            params.set(name, *value);
    }
    subscription.params = std::move(params);

    if (!subscription.announce)
        subscription.announce = decodeHeader(bodyValue("announce"));
    if (!subscription.supportUrl)
        subscription.supportUrl = bodyValue("support-url");
    if (!subscription.webUrl)
        subscription.webUrl = bodyValue("profile-web-page-url");
    if (!subscription.updateHours)
        subscription.updateHours = intervalOf(bodyValue("profile-update-interval"));

    const std::optional<QString> titleHeader = response.header("profile-title");
    const std::optional<QString> title = decodeHeader(titleHeader ? titleHeader : bodyValue("profile-title"));
    if (title && !title->isEmpty()) {
        const QString firstLine = stripEmoji(title->section(QLatin1Char('\n'), 0, 0));
        // A title of emoji only would leave the subscription without a name.
        if (!firstLine.isEmpty())
            subscription.title = firstLine;
    }

    subscription.applyOverrides();

    if (!Providers::isPremium(subscription))
        return;
    const std::optional<QString> newUrl = subscription.params.text(QStringLiteral("new-url"));
    if (newUrl && newUrl->startsWith(QLatin1String("https://"))) {
        if (isUsableAddress(QUrl(*newUrl, QUrl::StrictMode)))
            subscription.url = *newUrl;
        return;
    }
    const std::optional<QString> newDomain = subscription.params.text(QStringLiteral("new-domain"));
    if (newDomain && isDomainName(*newDomain)) {
        QUrl moved(subscription.url);
        moved.setHost(*newDomain, QUrl::StrictMode);
        if (isUsableAddress(moved))
            subscription.url = moved.toString(QUrl::FullyEncoded);
    }
}

std::optional<QString> RemnawaveSource::decodeHeader(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    if (value->startsWith(QLatin1String("base64:")))
        return decodeBase64Strict(value->mid(7));
    // Header bytes arrive one character each; UTF-8 sent in a header reads correctly only when
    // those bytes are decoded again. Text that is not such bytes stays as it is.
    const bool bytesOnly = std::all_of(value->begin(), value->end(), [](QChar c) { return c.unicode() <= 0xFF; });
    if (!bytesOnly)
        return value;
    return decodeUtf8Strict(value->toLatin1()).value_or(*value);
}

bool RemnawaveSource::isDnsError(const HttpError &error)
{
    if (error.kind() == HttpErrorKind::nameResolution)
        return true;
    if (error.kind() != HttpErrorKind::connection)
        return false;
    const QString detail = error.detail();
    return detail.contains(QLatin1String("lookup"), Qt::CaseInsensitive)
        || detail.contains(QLatin1String("resolve"), Qt::CaseInsensitive);
}

QString RemnawaveSource::explain(const HttpError &error)
{
    if (isDnsError(error))
        return kDnsFailure;
    if (error.kind() == HttpErrorKind::connectTimeout || error.kind() == HttpErrorKind::receiveTimeout)
        return kNoAnswer;
    if (error.kind() == HttpErrorKind::tls)
        return kTlsFailure;
    return kNoConnection;
}

QCoro::Task<QString> RemnawaveSource::getTextWith(Options options, QString address)
{
    const QUrl url(address);
    try {
        auto client = std::make_unique<HttpClient>(RemnawaveSource::options(*options));
        QCoro::Task<HttpResponse> request = client->get(url);
        const HttpResponse response = co_await std::move(request);
        if (response.status == 200 && !response.body.isEmpty())
            co_return response.text();
    } catch (const HttpError &error) {
        if (!error.isTransport())
            throw SubscriptionException(kFileUnavailable);
    }

    // Asking public resolvers about an IP address only tells them where we go.
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty() || isIpLiteral(host))
        throw SubscriptionException(kFileUnavailable);
    QCoro::Task<QStringList> resolving = zevi::resolveDoh(host, options->doh);
    const QStringList ips = co_await std::move(resolving);
    for (qsizetype i = 0; i < std::min(ips.size(), kPinnedAttempts); ++i) {
        std::unique_ptr<HttpClient> client = dioForIp(*options, ips[i]);
        QCoro::Task<HttpResponse> request = client->get(url);
        try {
            const HttpResponse response = co_await std::move(request);
            if (response.status == 200 && !response.body.isEmpty())
                co_return response.text();
        } catch (const HttpError &) {
            // A failed pinned attempt ends the download.
            throw SubscriptionException(kFileUnavailable);
        }
    }
    throw SubscriptionException(kFileUnavailable);
}

}  // namespace zevi
