/*
 * Tests the text helpers for trimming, strict UTF-8, percent and base64 decoding, and percent
 * encoding. Decoders return std::optional: nullopt for refused input and an empty string for empty
 * input. Two suites are value-parameterised over the shared Case of input and expected result.
 */
#include "core/common/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

// Declared in Qt's namespace so gtest finds these printers by argument-dependent lookup, showing
// failed QString values as quoted text and QByteArray values as hex.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << bytes.toHex().toStdString();
}
QT_END_NAMESPACE

namespace zevi {
namespace {

using MaybeText = std::optional<QString>;

// One parameterised case; nullopt in expected means the input must be refused.
struct Case {
    QString input;
    MaybeText expected;
};

// Blanks include Unicode spaces and separators such as no-break space, ideographic space and line
// separator, plus the byte order mark.
TEST(TrimText, RemovesUnicodeBlanksAndByteOrderMarkAtBothEnds)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("  a b \t"), QStringLiteral("a b")},
        {QStringLiteral(u"\uFEFF\u00A0x\u3000\n\u2028"), QStringLiteral("x")},
        {QStringLiteral(u"\u200Bx"), QStringLiteral(u"\u200Bx")},  // zero-width space is not a blank
        {QStringLiteral(" \r\n "), QString()},
        {QString(), QString()},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(trimText(input), expected) << input.toStdString();
}

// A four-byte sequence decodes to one code point outside the basic plane; empty bytes give an
// empty string, not nullopt.
TEST(DecodeUtf8Strict, RefusesMalformedSequences)
{
    const std::pair<QByteArray, MaybeText> cases[] = {
        {QByteArray("\xd0\x9f\xd1\x80\xd0\xb8"), QStringLiteral(u"При")},
        {QByteArray("\xf0\x9f\x87\xa9"), QStringLiteral(u"\U0001F1E9")},
        {QByteArray(), QString()},
        {QByteArray("a\xff"), std::nullopt},
        {QByteArray("\xe2\x82"), std::nullopt},      // cut short
        {QByteArray("\xc0\x80"), std::nullopt},      // overlong
        {QByteArray("\xed\xa0\x80"), std::nullopt},  // surrogate
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(decodeUtf8Strict(input), expected) << input.toHex().toStdString();
}

class PercentDecodeStrictTest : public testing::TestWithParam<Case> {};

// Unlike form decoding, "+" stays literal and characters already outside ASCII pass through. A
// lone "%D0" is refused because it opens a two-byte UTF-8 sequence with no second byte.
TEST_P(PercentDecodeStrictTest, DecodesUtf8Escapes)
{
    EXPECT_EQ(percentDecodeStrict(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PercentDecodeStrictTest,
                         testing::Values(Case{QStringLiteral("a%20b%2f"), QStringLiteral("a b/")},
                                         Case{QStringLiteral("a+b"), QStringLiteral("a+b")},
                                         Case{QStringLiteral(u"й%D0%9C"), QStringLiteral(u"йМ")},
                                         Case{QStringLiteral("plain"), QStringLiteral("plain")},
                                         Case{QStringLiteral("%zz"), std::nullopt},
                                         Case{QStringLiteral("%"), std::nullopt},
                                         Case{QStringLiteral("ab%4"), std::nullopt},
                                         Case{QStringLiteral("%FF"), std::nullopt},
                                         Case{QStringLiteral("%D0"), std::nullopt}));

// Letters, digits and "-_.!~*'()" are kept. Every other character, including "%", "+" and each
// UTF-8 byte of non-ASCII text, becomes an uppercase escape.
TEST(PercentEncodeComponent, KeepsOnlyUnreservedCharacters)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a b/c?&=#%+"), QStringLiteral("a%20b%2Fc%3F%26%3D%23%25%2B")},
        {QStringLiteral("AZaz09-_.!~*'()"), QStringLiteral("AZaz09-_.!~*'()")},
        {QStringLiteral(u"й\U0001F1E9"), QStringLiteral("%D0%B9%F0%9F%87%A9")},
        {QString(), QString()},
    };
    for (const auto &[input, expected] : cases) {
        EXPECT_EQ(percentEncodeComponent(input), expected) << input.toStdString();
        // Encoding then strict decoding must give back the input, so the two functions agree.
        EXPECT_EQ(percentDecodeStrict(percentEncodeComponent(input)), input);
    }
}

class DecodeBase64StrictTest : public testing::TestWithParam<Case> {};

TEST_P(DecodeBase64StrictTest, DecodesOnlyUtf8)
{
    EXPECT_EQ(decodeBase64Strict(GetParam().input), GetParam().expected);
}

// Five characters, as in "aGVsb", leave one over after whole groups of four, which no byte count
// produces, so the input is refused.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeBase64StrictTest,
                         testing::Values(Case{QStringLiteral("aGVsbG8="), QStringLiteral("hello")},
                                         Case{QStringLiteral("aGVsbG8"), QStringLiteral("hello")},
                                         Case{QStringLiteral(" aGVs\r\nbG8=\n"), QStringLiteral("hello")},
                                         Case{QStringLiteral("aGVsbG8%3D"), QStringLiteral("hello")},
                                         Case{QStringLiteral("Pz8_"), QStringLiteral("???")},
                                         Case{QStringLiteral("0JzQuA=="), QStringLiteral(u"Ми")},
                                         Case{QStringLiteral("/w=="), std::nullopt},  // 0xFF is not UTF-8
                                         Case{QStringLiteral("aGVsb"), std::nullopt},
                                         Case{QStringLiteral("a$b="), std::nullopt},
                                         Case{QStringLiteral("%zz"), std::nullopt}));

// Unlike the strict text decoder, blanks are not skipped and any byte values are allowed. "+/" and
// "-_" decode alike, and a single character cannot hold a byte.
TEST(DecodeBase64Bytes, ReadsEitherAlphabet)
{
    const std::pair<QString, std::optional<QByteArray>> cases[] = {
        {QStringLiteral("AAEC"), QByteArray("\x00\x01\x02", 3)},
        {QStringLiteral("+/8="), QByteArray("\xfb\xff")},
        {QStringLiteral("-_8"), QByteArray("\xfb\xff")},
        {QString(), QByteArray()},
        {QStringLiteral("a"), std::nullopt},
        {QStringLiteral(" AAEC"), std::nullopt},  // blanks are the caller's business
        {QStringLiteral(u"AAЕC"), std::nullopt},  // Cyrillic letter
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(decodeBase64Bytes(input), expected) << input.toStdString();
}

}  // namespace
}  // namespace zevi
