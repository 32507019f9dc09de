/*
 * Checks that osVersionOf reads an os-release style text and gives its ID and VERSION_ID joined by
 * one space, with "linux" when ID is missing. When VERSION_ID is absent or empty, including for an
 * empty document, it gives back the kernel string it was passed. Single quotes, indented lines,
 * comment lines and a backslash-escaped quote inside double quotes are read as well.
 */
#include "core/vpn/os_version.h"

#include <gtest/gtest.h>

#include <string>

namespace zevi {
namespace {

// label becomes the name of each instantiated test, through the lambda passed to
// INSTANTIATE_TEST_SUITE_P.
struct OsReleaseCase {
    const char *label;
    const char *document;
    const char *version;
};

class OsRelease : public testing::TestWithParam<OsReleaseCase> {};

TEST_P(OsRelease, GivesIdAndVersionElseTheKernel)
{
    // The kernel string is the same for every case, so each fallback case expects exactly
    // "6.1.0-28-amd64".
    EXPECT_EQ(osVersionOf(QString::fromUtf8(GetParam().document), QStringLiteral("6.1.0-28-amd64")).toStdString(),
              GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, OsRelease,
    testing::Values(
        OsReleaseCase{"Debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n",
                      "debian 12"},
        OsReleaseCase{"UbuntuSingleQuotesAndComments", "# written by the vendor\nID='ubuntu'\n  VERSION_ID='24.04'\n",
                      "ubuntu 24.04"},
        OsReleaseCase{"EscapedQuote", "ID=\"alt\"\nVERSION_ID=\"p10\\\"x\"\n", "alt p10\"x"},
        OsReleaseCase{"NoIdIsLinux", "VERSION_ID=1.0\n", "linux 1.0"},
        OsReleaseCase{"RollingReleaseHasNoVersion", "NAME=\"Arch Linux\"\nID=arch\nBUILD_ID=rolling\n", "6.1.0-28-amd64"},
        OsReleaseCase{"EmptyVersion", "ID=debian\nVERSION_ID=\"\"\n", "6.1.0-28-amd64"},
        OsReleaseCase{"MissingFile", "", "6.1.0-28-amd64"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zevi
