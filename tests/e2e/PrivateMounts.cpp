/*
 * Moves the process into its own mount namespace, where tests can mount small tmpfs volumes and
 * fill them up without changing the mounts outside. enter() has to succeed before mountTmpfs()
 * will work: the shared reason() text is set from the beginning and is cleared only by that
 * success.
 */
#include "PrivateMounts.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString &reason()
{
    static QString text = QStringLiteral("PrivateMounts::enter() was not called");
    return text;
}

// Reads errno, so it must be called right after the failed system call.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

void PrivateMounts::enter()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        reason() = systemError("cannot enter a mount namespace of its own (unshare)")
            + QStringLiteral(": run the tests as root inside `unshare --net --mount`, as scripts/test does");
        return;
    }
    // Mounts made from here on must not travel back into the namespace it came from.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        reason() = systemError("cannot make the mounts of its namespace private");
        return;
    }
    reason().clear();
}

QString PrivateMounts::unavailableReason()
{
    return reason();
}

bool PrivateMounts::mountTmpfs(const QString &path, qint64 bytes, QString *error)
{
    if (!reason().isEmpty()) {
        *error = reason();
        return false;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0) {
        *error = systemError("cannot mount a tmpfs") + QStringLiteral(" at ") + path;
        return false;
    }
    return true;
}

bool PrivateMounts::unmount(const QString &path)
{
    // Detaches at once even while files on it are open; the file system itself goes away when the
    // last of them is closed.
    return ::umount2(QFile::encodeName(path).constData(), MNT_DETACH) == 0;
}

qint64 PrivateMounts::freeBytes(const QString &path)
{
    struct statvfs info = {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

bool PrivateMounts::fillUp(const QString &fillerPath, qint64 leaveBytes)
{
    // Opened without truncation, so a filler from an earlier call keeps its size and can grow or
    // shrink.
    const int fd = ::open(QFile::encodeName(fillerPath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat info = {};
    ::fstat(fd, &info);
    const qint64 free = freeBytes(fillerPath);
    // With a 6 MiB filler and 4 MiB free, leaving 1 MiB gives a target of 9 MiB, which is
    // allocated; leaving 7 MiB gives 3 MiB, so the file is cut.
    const qint64 target = qint64(info.st_size) + free - leaveBytes;
    bool done = free >= 0 && (target <= info.st_size || ::posix_fallocate(fd, 0, target) == 0);
    // Shrinking gives space back when less is to be taken.
    if (done && target < info.st_size)
        done = ::ftruncate(fd, qMax<qint64>(0, target)) == 0;
    ::close(fd);
    return done;
}
