#include "util/RegularFile.h"

#include "util/UtilLog.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// O_NONBLOCK makes the open of a FIFO return at once, and is meaningless for the regular
// file that is kept; O_NOCTTY keeps a terminal in the file's place from becoming the
// process's controlling terminal. A device is opened (and closed unread) rather than
// looked at first: a look before the open could not stop a swap between the two, and the
// check after the open is what keeps it from being used.
constexpr int kNeverBlocking = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

} // namespace

QString RegularFile::kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    return QStringLiteral("not a regular file");
}

RegularFile RegularFile::open(const QString &path, qint64 limit, Links links)
{
    const int flags = O_RDONLY | kNeverBlocking | (links == Links::Refuse ? O_NOFOLLOW : 0);
    return take(path, ::open(QFile::encodeName(path).constData(), flags), limit, links, "not read");
}

RegularFile RegularFile::append(const QString &path, mode_t permissions)
{
    const int flags = O_WRONLY | O_APPEND | O_CREAT | kNeverBlocking;
    return take(path, ::open(QFile::encodeName(path).constData(), flags, permissions),
                std::numeric_limits<qint64>::max(), Links::Follow, "not written");
}

RegularFile RegularFile::take(const QString &path, int fd, qint64 limit, Links links, const char *refusal)
{
    const int openError = errno;
    RegularFile file;
    file.limit = limit;
    if (fd < 0) {
        file.error = openError;
        if (openError == ENOENT || openError == ENOTDIR)
            file.state = Status::Missing;
        else if (openError == ELOOP && links == Links::Refuse)
            file.state = Status::SymLink;
        // What a socket (and a device without its driver, and a FIFO without a reader
        // opened for writing) answers an open with.
        else if (openError == ENXIO && ::stat(QFile::encodeName(path).constData(), &file.details) == 0)
            file.state = Status::NotRegular;
        else
            file.state = Status::Unreadable;
    } else if (::fstat(fd, &file.details) != 0) {
        file.error = errno;
        file.state = Status::Unreadable;
    } else if (!S_ISREG(file.details.st_mode)) {
        file.state = Status::NotRegular;
    } else if (qint64(file.details.st_size) > limit) {
        file.state = Status::TooLarge;
    } else {
        file.state = Status::Open;
        file.descriptor = fd;
    }
    if (fd >= 0 && file.descriptor < 0)
        ::close(fd);
    if (file.state == Status::NotRegular || file.state == Status::SymLink)
        qCWarning(zrimUtil).noquote() << Q_FUNC_INFO
                                      << QStringLiteral("Not a regular file, %1: %2").arg(QLatin1String(refusal), path)
                                      << "(" + file.problem() + ")";
    return file;
}

RegularFile::RegularFile(RegularFile &&other) noexcept
    : descriptor(std::exchange(other.descriptor, -1))
    , state(other.state)
    , limit(other.limit)
    , error(other.error)
    , details(other.details)
{
}

RegularFile &RegularFile::operator=(RegularFile &&other) noexcept
{
    if (this != &other) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
        state = other.state;
        limit = other.limit;
        error = other.error;
        details = other.details;
    }
    return *this;
}

RegularFile::~RegularFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

QString RegularFile::problem() const
{
    switch (state) {
    case Status::Open:
        return {};
    case Status::Missing:
        return QStringLiteral("no such file");
    case Status::NotRegular:
        return kindOf(details.st_mode);
    case Status::SymLink:
        return QStringLiteral("a symbolic link");
    case Status::TooLarge:
        return QStringLiteral("larger than %1 bytes").arg(limit);
    case Status::Unreadable:
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return {};
}

QDateTime RegularFile::modified() const
{
    const qint64 ms = qint64(details.st_mtim.tv_sec) * 1000 + details.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms);
}

std::optional<QByteArray> RegularFile::readAll() const
{
    if (!isOpen())
        return std::nullopt;
    QByteArray data(qsizetype(size()), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t got = ::pread(descriptor, data.data() + done, std::size_t(data.size() - done), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        done += got;
    }
    return data;
}
