#pragma once
// A private home for one test: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME point into
// a temporary directory while the object lives, and are put back afterwards.

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <array>
#include <optional>
#include <utility>

namespace zevi::test {

class TemporaryHome {
public:
    TemporaryHome()
    {
        for (auto &[name, saved] : m_saved)
            saved = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        qputenv("HOME", m_dir.path().toUtf8());
        qputenv("XDG_DATA_HOME", dataHome().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
        qputenv("XDG_CACHE_HOME", cacheHome().toUtf8());
    }
    ~TemporaryHome()
    {
        for (const auto &[name, saved] : m_saved) {
            if (saved)
                qputenv(name, *saved);
            else
                qunsetenv(name);
        }
    }
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    QString path() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/config"); }
    QString cacheHome() const { return m_dir.path() + QStringLiteral("/cache"); }

private:
    QTemporaryDir m_dir;
    std::array<std::pair<const char *, std::optional<QByteArray>>, 4> m_saved{
        {{"HOME", {}}, {"XDG_DATA_HOME", {}}, {"XDG_CONFIG_HOME", {}}, {"XDG_CACHE_HOME", {}}}};
};

}  // namespace zevi::test
