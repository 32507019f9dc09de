#include "platform/preference_store.h"

#include "platform/app_paths.h"
#include "platform/atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zevi {

namespace {

// The store's file is replaced by rename on every write, so the lock lives on a separate file
// that never moves. Closing the descriptor releases it.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const QString &storePath)
    {
        const QString lockPath = storePath + QStringLiteral(".lock");
        errno = 0;
        if (!makePrivateDirectory(QFileInfo(lockPath).absolutePath()))
            throw FileError(lockPath, QStringLiteral("cannot create directory for"), errno ? errno : ENOTDIR);
        m_fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw FileError(lockPath, QStringLiteral("cannot open"), errno);
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(m_fd);
                throw FileError(lockPath, QStringLiteral("cannot lock"), error);
            }
        }
    }
    ~ExclusiveLock() { ::close(m_fd); }
    ExclusiveLock(const ExclusiveLock &) = delete;
    ExclusiveLock &operator=(const ExclusiveLock &) = delete;

private:
    int m_fd = -1;
};

std::optional<Json> parseObject(const std::optional<QByteArray> &content)
{
    if (!content)
        return std::nullopt;
    auto parsed = parseJson(std::string_view(content->constData(), size_t(content->size())));
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

}  // namespace

PreferenceStore::PreferenceStore()
    : m_filePath(configDir() + QStringLiteral("/preferences.json"))
{
}

PreferenceStore::PreferenceStore(QString filePath)
    : m_filePath(std::move(filePath))
{
}

std::optional<Json> PreferenceStore::value(const QString &key) const
{
    // Writers replace the file by rename, so an unlocked read still sees one whole version.
    std::optional<QByteArray> content;
    try {
        content = readFile(m_filePath);
    } catch (const FileError &) {
        return std::nullopt;
    }
    const auto object = parseObject(content);
    if (!object)
        return std::nullopt;
    const auto it = object->find(toStd(key));
    if (it == object->end())
        return std::nullopt;
    return *it;
}

std::optional<QString> PreferenceStore::text(const QString &key) const
{
    const auto found = value(key);
    if (!found || !found->is_string())
        return std::nullopt;
    return fromStd(found->get_ref<const std::string &>());
}

std::optional<bool> PreferenceStore::boolean(const QString &key) const
{
    const auto found = value(key);
    if (!found || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

std::optional<qint64> PreferenceStore::integer(const QString &key) const
{
    const auto found = value(key);
    if (!found)
        return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto number = found->get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (!found->is_number_integer())
        return std::nullopt;
    return found->get<qint64>();
}

std::optional<QStringList> PreferenceStore::textList(const QString &key) const
{
    const auto found = value(key);
    if (!found || !found->is_array())
        return std::nullopt;
    QStringList list;
    for (const auto &element : *found) {
        if (!element.is_string())
            return std::nullopt;
        list.append(fromStd(element.get_ref<const std::string &>()));
    }
    return list;
}

bool PreferenceStore::contains(const QString &key) const
{
    return value(key).has_value();
}

void PreferenceStore::setText(const QString &key, const QString &value)
{
    update(key, Json(toStd(value)));
}

void PreferenceStore::setBoolean(const QString &key, bool value)
{
    update(key, Json(value));
}

void PreferenceStore::setInteger(const QString &key, qint64 value)
{
    update(key, Json(value));
}

void PreferenceStore::setTextList(const QString &key, const QStringList &value)
{
    Json list = Json::array();
    for (const QString &element : value)
        list.push_back(toStd(element));
    update(key, std::move(list));
}

void PreferenceStore::remove(const QString &key)
{
    update(key, std::nullopt);
}

void PreferenceStore::update(const QString &key, std::optional<Json> value)
{
    const ExclusiveLock lock(m_filePath);

    std::optional<QByteArray> content;
    bool readable = true;
    try {
        content = readFile(m_filePath);
    } catch (const FileError &) {
        readable = false;
    }

    Json object = Json::object();
    if (auto parsed = parseObject(content)) {
        object = std::move(*parsed);
    } else if (content || !readable) {
        // Starting afresh would destroy every other key: keep what is there before writing over it.
        if (!keepAside(m_filePath, content))
            throw FileError(m_filePath, QStringLiteral("cannot keep aside the unreadable"), EIO);
    }

    const std::string name = toStd(key);
    if (value) {
        object[name] = std::move(*value);
    } else {
        if (!object.contains(name))
            return;
        object.erase(name);
    }
    writeFileAtomically(m_filePath, QByteArray::fromStdString(dumpJson(object)));
}

}  // namespace zevi
