#include "app/InstanceFolder.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

InstanceFolder::InstanceFolder(const QString &path)
    : folderPath(path)
{
}

InstanceFolder::~InstanceFolder()
{
    if (fd >= 0)
        ::close(fd);
}

bool InstanceFolder::open(bool create)
{
    if (fd >= 0)
        return true;
    const QByteArray name = QFile::encodeName(folderPath);
    // An existing folder keeps its mode; the operator's umask shapes a new one.
    if (create && ::mkdir(name.constData(), 0755) != 0 && errno != EEXIST) {
        error = errno;
        return false;
    }
    fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    error = fd >= 0 ? 0 : errno;
    return fd >= 0;
}

uid_t InstanceFolder::owner() const
{
    struct stat info = {};
    return ::fstat(fd, &info) == 0 ? info.st_uid : uid_t(-1);
}

bool InstanceFolder::isWritableByOthers() const
{
    struct stat info = {};
    return ::fstat(fd, &info) != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool InstanceFolder::restrictToOwner()
{
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && ::fchmod(fd, info.st_mode & 07755) == 0)
        return true;
    error = errno;
    return false;
}

sockaddr_un InstanceFolder::socketAddress(const char *name) const
{
    // /proc/self/fd/N is the open folder itself: bind and connect reach the folder that was
    // checked, and the 108 bytes of an address hold any name of a few dozen characters.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", fd, name);
    return address;
}

std::optional<uid_t> InstanceFolder::ownerOf(const char *name) const
{
    struct stat info = {};
    if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return info.st_uid;
}

std::optional<uid_t> InstanceFolder::ownerOnDisk() const
{
    struct stat info = {};
    if (::stat(QFile::encodeName(folderPath).constData(), &info) != 0)
        return std::nullopt;
    return info.st_uid;
}
