#pragma once
// An advisory lock (flock) on a file, held until released or the object goes away. The kernel
// drops it when the process dies, so a crash never leaves it taken.

#include <QString>

namespace zevi {

class FileLock {
public:
    enum class Mode { shared, exclusive };

    explicit FileLock(QString path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Takes or converts the lock without waiting; false when another process holds a conflicting
    // one. A failed conversion may lose the lock held before (flock converts in two steps).
    bool tryLock(Mode mode);
    void unlock();
    bool held() const { return m_fd >= 0 && m_held; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_held = false;
};

}  // namespace zevi
