/*
 * Builds file identities and change times from stat data, joining seconds and nanoseconds into one
 * number: 2 s and 5 ns give 2000000005. The seconds are widened to 64 bits before multiplying, so
 * the product cannot overflow a narrower time type.
 */
#include "util/FileIdentity.h"

#include <QFile>

#include <sys/stat.h>

FileIdentity FileIdentity::of(const struct stat &status)
{
    return {quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
            qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

qint64 FileIdentity::lastChangeNs(const struct stat &status)
{
    return qMax(qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec);
}

std::optional<FileIdentity> FileIdentity::ofPath(const QString &path)
{
    struct stat status{};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return of(status);
}
