/*
 * Checks how Qt architecture names combined with a byte order map to Debian architecture names.
 * The mapping is tested against a fixed table and, on machines with dpkg, against dpkg's answer
 * for this machine.
 */
#include "platform/debian_architecture.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <string>

namespace zevi {
namespace {

// One row holds the Qt name, the byte order and the expected Debian name. power64 appears twice
// because the byte order alone chooses between ppc64el and ppc64.
struct ArchitectureCase {
    const char *qt;
    QSysInfo::Endian order;
    const char *debian;
};

TEST(DebianArchitecture, NamesQtArchitecturesAsDebianDoes)
{
    const ArchitectureCase cases[] = {
        {"x86_64", QSysInfo::LittleEndian, "amd64"},     {"i386", QSysInfo::LittleEndian, "i386"},
        {"arm64", QSysInfo::LittleEndian, "arm64"},      {"arm", QSysInfo::LittleEndian, "armhf"},
        {"power64", QSysInfo::LittleEndian, "ppc64el"},  {"power64", QSysInfo::BigEndian, "ppc64"},
        {"mips64", QSysInfo::LittleEndian, "mips64el"},  {"mips", QSysInfo::LittleEndian, "mipsel"},
        {"riscv64", QSysInfo::LittleEndian, "riscv64"},  {"s390x", QSysInfo::BigEndian, "s390x"},
        {"loongarch64", QSysInfo::LittleEndian, "loong64"}, {"wasm", QSysInfo::LittleEndian, "wasm"},
    };
    // The Qt name is streamed into each failure message, so a wrong row is identifiable.
    for (const ArchitectureCase &c : cases)
        EXPECT_EQ(debianArchitectureOf(QString::fromLatin1(c.qt), c.order).toStdString(), c.debian) << c.qt;
}

// dpkg, which installed this machine's packages, is the judge of its name.
TEST(DebianArchitecture, IsWhatDpkgCallsThisMachine)
{
    const QString dpkg = QStandardPaths::findExecutable(QStringLiteral("dpkg"));
    // Machines without dpkg cannot answer, so the test is skipped instead of failing.
    if (dpkg.isEmpty())
        GTEST_SKIP() << "no dpkg here";
    QProcess process;
    process.start(dpkg, {QStringLiteral("--print-architecture")});
    // waitForFinished returns false when dpkg has not exited within 10 s, so a hang fails here
    // instead of comparing empty output.
    ASSERT_TRUE(process.waitForFinished(10000));
    // dpkg ends its answer with a newline, which trimmed() removes before the comparison.
    EXPECT_EQ(debianArchitecture(), QString::fromLatin1(process.readAllStandardOutput()).trimmed());
}

}  // namespace
}  // namespace zevi
