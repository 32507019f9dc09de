#include "platform/debian_architecture.h"

namespace zevi {

QString debianArchitectureOf(const QString &qtArchitecture, QSysInfo::Endian byteOrder)
{
    const bool little = byteOrder == QSysInfo::LittleEndian;
    if (qtArchitecture == QLatin1String("x86_64"))
        return QStringLiteral("amd64");
    if (qtArchitecture == QLatin1String("arm"))
        return QStringLiteral("armhf");
    if (qtArchitecture == QLatin1String("power64"))
        return little ? QStringLiteral("ppc64el") : QStringLiteral("ppc64");
    if (qtArchitecture == QLatin1String("power"))
        return QStringLiteral("powerpc");
    if (qtArchitecture == QLatin1String("mips64"))
        return little ? QStringLiteral("mips64el") : QStringLiteral("mips64");
    if (qtArchitecture == QLatin1String("mips"))
        return little ? QStringLiteral("mipsel") : QStringLiteral("mips");
    if (qtArchitecture == QLatin1String("loongarch64"))
        return QStringLiteral("loong64");
    if (qtArchitecture == QLatin1String("sparcv9"))
        return QStringLiteral("sparc64");
    // "i386", "arm64", "riscv64", "s390x", "ia64" are spelled alike.
    return qtArchitecture;
}

QString debianArchitecture()
{
    return debianArchitectureOf(QSysInfo::buildCpuArchitecture(), QSysInfo::ByteOrder);
}

}  // namespace zevi
