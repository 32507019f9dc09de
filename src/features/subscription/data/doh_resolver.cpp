#include "features/subscription/data/doh_resolver.h"

#include "core/common/json.h"
#include "core/common/text.h"
#include "platform/http_client.h"

#include <QHostAddress>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

namespace zevi {

QStringList dohAddresses(const QByteArray &body)
{
    QStringList addresses;
    const std::optional<QString> text = decodeUtf8Strict(body);
    if (!text)
        return addresses;
    const std::optional<Json> document = parseJson(*text);
    if (!document || !document->is_object())
        return addresses;
    const auto answer = document->find("Answer");
    if (answer == document->end() || !answer->is_array())
        return addresses;
    for (const Json &record : *answer) {
        if (!record.is_object())
            continue;
        const auto type = record.find("type");
        if (type == record.end() || !type->is_number() || type->get<double>() != 1)
            continue;
        const QString data = jsonTextAt(record, "data");
        // Only the plain dotted form: short or zero-padded forms are read differently by
        // different parsers.
        const QHostAddress ip(data);
        if (ip.protocol() == QAbstractSocket::IPv4Protocol && ip.toString() == data)
            addresses.append(data);
    }
    return addresses;
}

QCoro::Task<QStringList> resolveDoh(QString host, DohOptions options)
{
    const QString name = percentEncodeComponent(host);
    for (const QString &resolver : options.resolvers) {
        HttpClientOptions clientOptions;
        clientOptions.connectTimeout = options.connectTimeout;
        clientOptions.receiveTimeout = options.answerTimeout;
        clientOptions.maxBodyBytes = options.maxBodyBytes;
        auto client = std::make_unique<HttpClient>(clientOptions);

        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, client.get(), [raw = client.get()] { raw->close(); });
        deadline.start(options.connectTimeout + options.answerTimeout);

        const QUrl url(resolver + QStringLiteral("?name=") + name + QStringLiteral("&type=A"));
        const HttpHeaders headers{{"accept", "application/dns-json"}};
        QCoro::Task<HttpResponse> request = client->get(url, headers);
        std::optional<HttpResponse> response;
        try {
            response = co_await std::move(request);
        } catch (const HttpError &) {
            // Any failure of one resolver only means asking the next.
        }
        deadline.stop();
        client.reset();  // drops its connections at once

        if (!response)
            continue;
        QStringList addresses = dohAddresses(response->body);
        if (!addresses.isEmpty())
            co_return addresses;
    }
    co_return QStringList();
}

}  // namespace zevi
