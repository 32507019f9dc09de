#include "core/common/text.h"

#include <QCryptographicHash>
#include <QStringDecoder>

namespace zevi {

namespace {

bool isTrimmable(QChar c)
{
    return c.isSpace() || c.unicode() == 0xFEFF;
}

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

}  // namespace

QString trimText(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text[begin]))
        ++begin;
    while (end > begin && isTrimmable(text[end - 1]))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

std::optional<QString> decodeUtf8Strict(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> percentDecodeStrict(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    QByteArray bytes;
    bytes.reserve(text.size());
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int high = hexValue(QChar(utf8[i + 1]));
        const int low = hexValue(QChar(utf8[i + 2]));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    return decodeUtf8Strict(bytes);
}

QString percentEncodeComponent(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("!~*'()"));
}

std::optional<QByteArray> decodeBase64Bytes(const QString &text)
{
    // Bodies reach megabytes: fill a preallocated buffer instead of appending.
    QByteArray data(text.size() + 3, Qt::Uninitialized);
    char *out = data.data();
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '=')
            continue;
        if (u == '-')
            *out++ = '+';
        else if (u == '_')
            *out++ = '/';
        else if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/')
            *out++ = char(u);
        else
            return std::nullopt;
    }
    qsizetype length = out - data.constData();
    if (length % 4 == 1)
        return std::nullopt;
    while (length % 4 != 0)
        data[length++] = '=';
    data.truncate(length);
    auto result = QByteArray::fromBase64Encoding(std::move(data), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(*result);
}

std::optional<QString> decodeBase64Strict(const QString &text)
{
    QString compact;
    compact.reserve(text.size());
    for (QChar c : text) {
        if (!c.isSpace())
            compact.append(c);
    }
    const auto unescaped = percentDecodeStrict(compact);
    if (!unescaped)
        return std::nullopt;
    const auto bytes = decodeBase64Bytes(*unescaped);
    if (!bytes)
        return std::nullopt;
    return decodeUtf8Strict(*bytes);
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace zevi
