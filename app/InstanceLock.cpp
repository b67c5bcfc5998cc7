/*
 * Takes and queries the lock through a file reached from the folder's open descriptor. tryLock()
 * opens the file on first use and keeps the descriptor even when another process holds the lock,
 * so a later try reuses it. The folder must be open before either call and must outlive this
 * object, which keeps only a reference.
 */
#include "app/InstanceLock.h"

#include "app/InstanceFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char lockName[] = "instance.lock";

// l_start and l_len stay 0, and a length of 0 reaches to the end of the file however it grows, so
// an empty file can be locked too.
flock wholeFile(short type)
{
    flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    return range;
}

} // namespace

InstanceLock::InstanceLock(const InstanceFolder &folder)
    : folder(folder)
{
}

InstanceLock::~InstanceLock()
{
    if (fd >= 0)
        ::close(fd);
}

InstanceLock::Result InstanceLock::tryLock()
{
    if (taken)
        return Result::Taken;
    if (fd < 0 && !openFile())
        return Result::Failed;
    flock range = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &range) == 0) {
        taken = true;
        return Result::Taken;
    }
    // POSIX allows either number for a conflicting lock.
    if (errno == EAGAIN || errno == EACCES)
        return Result::Held;
    error = QStringLiteral("Cannot lock %1/%2: %3").arg(folder.path(), QLatin1String(lockName), qt_error_string(errno));
    return Result::Failed;
}

bool InstanceLock::openFile()
{
    // A lock file of someone else's they could lock whenever they like.
    const auto foreign = [this] {
        error = QStringLiteral("%1/%2 does not belong to the owner of %1: remove it").arg(folder.path(), QLatin1String(lockName));
        return false;
    };
    if (const std::optional<uid_t> owner = folder.ownerOf(lockName); owner && *owner != folder.owner())
        return foreign();
    fd = ::openat(folder.descriptor(), lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = QStringLiteral("Cannot open %1/%2: %3").arg(folder.path(), QLatin1String(lockName), qt_error_string(errno));
        return false;
    }
    struct stat info = {};
    // The entry can change between the look above and the open, so the file actually opened is
    // checked as well.
    if (::fstat(fd, &info) != 0 || info.st_uid != folder.owner()) {
        ::close(std::exchange(fd, -1));
        return foreign();
    }
    return true;
}

std::optional<pid_t> InstanceLock::holder() const
{
    // The descriptor this lock already has, if any: closing a second one would drop a lock
    // that this process holds.
    const int probe = fd >= 0 ? fd : ::openat(folder.descriptor(), lockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (probe < 0)
        return std::nullopt;
    flock range = wholeFile(F_WRLCK);
    // F_GETLK reports only locks that conflict with the caller's, so a process that holds the lock
    // itself gets an empty result.
    const bool asked = ::fcntl(probe, F_GETLK, &range) == 0;
    if (probe != fd)
        ::close(probe);
    if (!asked || range.l_type == F_UNLCK)
        return std::nullopt;
    return range.l_pid > 0 ? range.l_pid : 0;
}
