#include "core/common/text.h"
#include "core/common/utf8_text.h"

#include <QCryptographicHash>
#include <QStringDecoder>

#include <array>
#include <cstring>
#include <type_traits>

namespace zevi {

namespace {

bool isTrimmable(QChar c)
{
    return c.isSpace() || c.unicode() == 0xFEFF;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Symbol values of both base64 alphabets; -1 for anything else, "=" included.
constexpr std::array<signed char, 256> kBase64Values = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 26; ++i) {
        table[size_t('A' + i)] = char(i);
        table[size_t('a' + i)] = char(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table[size_t('0' + i)] = char(52 + i);
    table['+'] = table['-'] = 62;
    table['/'] = table['_'] = 63;
    return table;
}();

// Decodes into `out`, which has room for three bytes per four symbols; "=" is skipped wherever it
// stands. The bytes written, or -1 on a character outside the alphabets or a dangling symbol.
template <typename Char>
qsizetype decodeBase64Into(const Char *text, qsizetype size, char *out)
{
    const auto valueOf = [text](qsizetype i) -> int {
        const auto c = std::make_unsigned_t<Char>(text[i]);
        if constexpr (sizeof(Char) == 1)
            return kBase64Values[c];
        else
            return c < kBase64Values.size() ? kBase64Values[c] : -1;
    };
    char *const start = out;
    qsizetype i = 0;
    // Whole groups of four symbols while there are; "=" or anything else goes to the loop below,
    // which starts at a group's boundary.
    for (; i + 4 <= size; i += 4) {
        const int a = valueOf(i);
        const int b = valueOf(i + 1);
        const int c = valueOf(i + 2);
        const int d = valueOf(i + 3);
        if ((a | b | c | d) < 0)
            break;
        const quint32 group = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
        out[0] = char(group >> 16);
        out[1] = char(group >> 8);
        out[2] = char(group);
        out += 3;
    }
    quint32 group = 0;
    int count = 0;
    for (; i < size; ++i) {
        const int value = valueOf(i);
        if (value < 0) {
            const auto c = std::make_unsigned_t<Char>(text[i]);
            if (c == '=')
                continue;
            return -1;
        }
        group = (group << 6) | quint32(value);
        if (++count == 4) {
            out[0] = char(group >> 16);
            out[1] = char(group >> 8);
            out[2] = char(group);
            out += 3;
            group = 0;
            count = 0;
        }
    }
    switch (count) {
    case 1:
        return -1;
    case 2:
        *out++ = char(group >> 4);
        break;
    case 3:
        *out++ = char(group >> 10);
        *out++ = char(group >> 2);
        break;
    default:
        break;
    }
    return out - start;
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
    const QByteArray utf8 = text.toUtf8();
    std::string bytes;
    if (!appendPercentDecoded(std::string_view(utf8.constData(), size_t(utf8.size())), bytes))
        return std::nullopt;
    return decodeUtf8Strict(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
}

qsizetype percentDecodeInto(std::string_view text, char *out)
{
    char *const start = out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            *out++ = c;
            continue;
        }
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (low < 0)
            return -1;
        *out++ = char(high * 16 + low);
        i += 2;
    }
    return out - start;
}

bool appendPercentDecoded(std::string_view text, std::string &out)
{
    const size_t start = out.size();
    out.resize(start + text.size());
    const qsizetype length = percentDecodeInto(text, out.data() + start);
    out.resize(length < 0 ? start : start + size_t(length));
    return length >= 0;
}

QString percentEncodeComponent(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("!~*'()"));
}

std::optional<QByteArray> decodeBase64Bytes(const QString &text)
{
    // Bodies reach megabytes: decode straight into a preallocated buffer.
    QByteArray data(text.size() / 4 * 3 + 3, Qt::Uninitialized);
    const qsizetype length = decodeBase64Into(text.utf16(), text.size(), data.data());
    if (length < 0)
        return std::nullopt;
    data.truncate(length);
    return data;
}

bool appendBase64Decoded(std::string_view text, std::string &out)
{
    const size_t start = out.size();
    out.resize(start + text.size() / 4 * 3 + 3);
    const qsizetype length = decodeBase64Into(text.data(), qsizetype(text.size()), out.data() + start);
    out.resize(length < 0 ? start : start + size_t(length));
    return length >= 0;
}

bool isUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = p + bytes.size();
    while (p < end) {
        // Eight ASCII bytes at a time while they are.
        quint64 bytes8;
        if (end - p >= 8 && (std::memcpy(&bytes8, p, sizeof bytes8), (bytes8 & 0x8080808080808080u) == 0)) {
            p += 8;
            continue;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        char32_t cp = 0;
        char32_t least = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
            least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
            least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

char *utf8Into(QStringView text, char *out)
{
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
        // Links are mostly ASCII: four units at a time while they are.
        while (end - p >= 4) {
            quint64 units;
            std::memcpy(&units, p, sizeof units);
            if (units & 0xFF80FF80FF80FF80u)
                break;
            out[0] = char(p[0]);
            out[1] = char(p[1]);
            out[2] = char(p[2]);
            out[3] = char(p[3]);
            out += 4;
            p += 4;
        }
        if (p == end)
            break;
        const char16_t c = *p++;
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
            const char32_t cp = QChar::surrogateToUcs4(c, *p++);
            *out++ = char(0xF0 | (cp >> 18));
            *out++ = char(0x80 | ((cp >> 12) & 0x3F));
            *out++ = char(0x80 | ((cp >> 6) & 0x3F));
            *out++ = char(0x80 | (cp & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            *out++ = '?';
        } else {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

QString textFromUtf8(std::string_view utf8)
{
    QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    if (utf8.starts_with("\xEF\xBB\xBF"))
        text.prepend(QChar(0xFEFF));
    return text;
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
