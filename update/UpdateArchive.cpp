#include "update/UpdateArchive.h"

#include "update/UpdateLog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <unzip.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

constexpr int kBlockSize = 102400;
// Longest entry name we read; longer names are refused rather than cut short, which
// would write a different file than the archive names.
constexpr uLong kNameLimit = 4096;
constexpr uLong kDosDirectory = 0x10;
// The "version made by" host of archives made on Unix, whose high external attribute
// bits hold the st_mode of the entry.
constexpr uLong kUnixHost = 3;

struct ArchiveCloser
{
    void operator()(void *zip) const { unzClose(zip); }
};
using Archive = std::unique_ptr<void, ArchiveCloser>;

enum class Kind { File, Directory, SymbolicLink, Special };

uLong unixMode(const unz_file_info64 &info)
{
    return (info.version >> 8) == kUnixHost ? (info.external_fa >> 16) & 0xFFFF : 0;
}

Kind kindOf(const unz_file_info64 &info, const QByteArray &name)
{
    const uLong type = unixMode(info) & S_IFMT;
    if (type == S_IFLNK)
        return Kind::SymbolicLink;
    if (type == S_IFDIR || (info.external_fa & kDosDirectory) || name.endsWith('/'))
        return Kind::Directory;
    if (type != 0 && type != S_IFREG)
        return Kind::Special;
    return Kind::File;
}

// Why an entry name may not be unpacked; empty when it may. The raw bytes are checked,
// before any decoding could hide a NUL or turn something into a separator.
QString refusedName(const QByteArray &name)
{
    if (name.isEmpty())
        return QStringLiteral("empty name");
    if (name.contains('\0'))
        return QStringLiteral("NUL byte in the name");
    if (name.contains('\\'))
        return QStringLiteral("backslash in the name");
    if (name.startsWith('/'))
        return QStringLiteral("absolute name");
    if (name.size() >= 2 && name.at(1) == ':' && QChar::isLetter(uchar(name.at(0))))
        return QStringLiteral("drive letter in the name");
    for (const QByteArray &component : name.split('/')) {
        if (component == "..")
            return QStringLiteral("\"..\" in the name");
    }
    return {};
}

bool isInside(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// Walks the folders of a relative path down from root, creating the missing ones. An
// existing symbolic link is followed only when it leads to a place inside root, so that
// nothing is ever created or written outside it. The folder reached, canonical; empty
// on failure with the reason in *error.
QString makeFolders(const QString &root, const QStringList &components, QString *error)
{
    QString current = root;
    for (const QString &component : components) {
        if (component.isEmpty() || component == QLatin1String("."))
            continue;
        const QString next = current + QLatin1Char('/') + component;
        const QFileInfo info(next);
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            if (target.isEmpty() || !isInside(target, root) || !QFileInfo(target).isDir()) {
                *error = QStringLiteral("the path leads outside the destination: ") + next;
                return {};
            }
            current = target;
            continue;
        }
        if (info.exists()) {
            if (!info.isDir()) {
                *error = QStringLiteral("not a folder: ") + next;
                return {};
            }
        } else if (!QDir().mkdir(next)) {
            *error = QStringLiteral("cannot create the folder ") + next;
            return {};
        }
        current = next;
    }
    return current;
}

// The new file's permissions: those the archive records when it was made on Unix (the
// set-id bits never), else those of the file it replaces, else rw-r--r--.
QFileDevice::Permissions permissionsFor(const unz_file_info64 &info, const QString &target)
{
    const uLong mode = unixMode(info) & 0777;
    if (mode != 0) {
        QFileDevice::Permissions permissions;
        const std::pair<uLong, QFileDevice::Permissions> bits[] = {
            {S_IRUSR, QFileDevice::ReadOwner | QFileDevice::ReadUser},
            {S_IWUSR, QFileDevice::WriteOwner | QFileDevice::WriteUser},
            {S_IXUSR, QFileDevice::ExeOwner | QFileDevice::ExeUser},
            {S_IRGRP, QFileDevice::ReadGroup}, {S_IWGRP, QFileDevice::WriteGroup},
            {S_IXGRP, QFileDevice::ExeGroup}, {S_IROTH, QFileDevice::ReadOther},
            {S_IWOTH, QFileDevice::WriteOther}, {S_IXOTH, QFileDevice::ExeOther}};
        for (const auto &[bit, permission] : bits) {
            if (mode & bit)
                permissions |= permission;
        }
        return permissions;
    }
    if (QFileInfo::exists(target))
        return QFile::permissions(target);
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
           | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
}

// Copies the open entry into a temporary file beside target and renames it over target
// when the data is exactly the declared size and passes its checksum. The bytes written,
// or -1 with the reason in *error.
qint64 writeEntry(unzFile zip, const unz_file_info64 &info, const QString &target, QString *error)
{
    const qint64 declared = qint64(info.uncompressed_size);
    QTemporaryFile temporary(target + QStringLiteral(".XXXXXX"));
    if (!temporary.open()) {
        *error = QStringLiteral("Can't open file to write!");
        return -1;
    }
    // The library hands out no more than the declared size of compressed entries; data
    // beyond it shows in the checksum. Stored entries may come out short.
    std::unique_ptr<char[]> block(new char[kBlockSize]);
    qint64 written = 0;
    while (true) {
        const int read = unzReadCurrentFile(zip, block.get(), kBlockSize);
        if (read < 0) {
            *error = QStringLiteral("unzReadCurrentFile failed with %1").arg(read);
            return -1;
        }
        if (read == 0)
            break;
        written += read;
        if (written > declared) {
            *error = QStringLiteral("more data than the declared %1 bytes").arg(declared);
            return -1;
        }
        if (temporary.write(block.get(), read) != read) {
            *error = QStringLiteral("cannot write ") + temporary.fileName();
            return -1;
        }
    }
    if (written != declared) {
        *error = QStringLiteral("%1 bytes instead of the declared %2").arg(written).arg(declared);
        return -1;
    }
    // Closing checks the checksum once the whole entry has been read.
    if (unzCloseCurrentFile(zip) != UNZ_OK) {
        *error = QStringLiteral("the data does not match its checksum");
        return -1;
    }
    if (!temporary.flush() || !temporary.setPermissions(permissionsFor(info, target))) {
        *error = QStringLiteral("cannot write ") + temporary.fileName();
        return -1;
    }
    temporary.close();
    // rename(2) replaces the target in one step, also a program that is running;
    // writing into a running program fails.
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
                    QFile::encodeName(target).constData()) != 0) {
        *error = QStringLiteral("Can't open file to write!");
        return -1;
    }
    temporary.setAutoRemove(false);
    return written;
}

// What became of one entry.
enum class Entry { Unpacked, Skipped, Fatal };

// The name of the current entry, read in full; nothing (with a warning) when it is longer
// than we read, or the archive cannot be read any more (fatal set then).
std::optional<QByteArray> entryName(unzFile zip, unz_file_info64 &info, bool *fatal)
{
    *fatal = false;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "unzGetCurrentFileInfo failed!";
        *fatal = true;
        return std::nullopt;
    }
    if (info.size_filename > kNameLimit) {
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "entry skipped, its name is longer than" << kNameLimit << "bytes";
        return std::nullopt;
    }
    QByteArray name(qsizetype(info.size_filename), '\0');
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK) {
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "unzGetCurrentFileInfo failed!";
        *fatal = true;
        return std::nullopt;
    }
    return name;
}

// Why the entry is not unpacked at all; empty when it is.
QString refusedEntry(const QByteArray &name, Kind kind)
{
    QString refusal = refusedName(name);
    if (refusal.isEmpty() && kind == Kind::SymbolicLink)
        refusal = QStringLiteral("symbolic link");
    else if (refusal.isEmpty() && kind == Kind::Special)
        refusal = QStringLiteral("not a file or a folder");
    return refusal;
}

// Unpacks the current entry below root; unpacked counts the bytes written so far, against
// sizeLimit.
Entry unpackEntry(unzFile zip, const QString &root, qint64 sizeLimit, qint64 &unpacked)
{
    unz_file_info64 info = {};
    bool fatal = false;
    const std::optional<QByteArray> name = entryName(zip, info, &fatal);
    if (!name)
        return fatal ? Entry::Fatal : Entry::Skipped;
    qCDebug(zrimUpdate).noquote() << Q_FUNC_INFO << QString::fromLocal8Bit(*name);

    const Kind kind = kindOf(info, *name);
    const QString refusal = refusedEntry(*name, kind);
    if (!refusal.isEmpty()) {
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "entry skipped," << refusal << QDebug::toString(*name);
        return Entry::Skipped;
    }

    QStringList folders = QString::fromLocal8Bit(*name).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString fileName = kind == Kind::File ? folders.takeLast() : QString();
    QString error;
    const QString folder = makeFolders(root, folders, &error);
    if (folder.isEmpty()) {
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "entry skipped," << error;
        return Entry::Skipped;
    }
    if (kind == Kind::Directory)
        return Entry::Unpacked;

    if (qint64(info.uncompressed_size) > sizeLimit - unpacked) {
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "unpacking stopped, the archive unpacks to more than" << sizeLimit
                             << "bytes";
        return Entry::Fatal;
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "unzOpenCurrentFile failed!" << QDebug::toString(*name);
        return Entry::Skipped;
    }
    const QString target = folder + QLatin1Char('/') + fileName;
    const qint64 written = writeEntry(zip, info, target, &error);
    // After a successful write the entry is closed already; closing again is harmless.
    unzCloseCurrentFile(zip);
    if (written < 0) {
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "entry not written," << error << target;
        return Entry::Skipped;
    }
    unpacked += written;
    return Entry::Unpacked;
}

// The destination folder, created when missing, as a canonical path; empty (with a
// warning) when there is none.
QString destinationRoot(const QString &destination)
{
    const QString wanted = destination.isEmpty() ? QDir::currentPath() : destination;
    QDir().mkpath(wanted);
    const QString root = QFileInfo(wanted).canonicalFilePath();
    if (root.isEmpty())
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "no destination folder" << wanted;
    return root;
}

} // namespace

bool UpdateArchive::unpack(const QString &archive, const QString &destination, qint64 sizeLimit)
{
    if (!QFileInfo(archive).isFile())
        return false;
    const QString root = destinationRoot(destination);
    if (root.isEmpty())
        return false;

    const Archive zip(unzOpen64(QFile::encodeName(archive).constData()));
    if (!zip) {
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "unzOpen failed!";
        return false;
    }
    unz_global_info64 global = {};
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "unzGetGlobalInfo failed!";
        return false;
    }

    bool complete = true;
    qint64 unpacked = 0;
    // The entry count of the end record is not trusted: entries are read until the
    // central directory ends.
    int status = global.number_entry ? UNZ_OK : UNZ_END_OF_LIST_OF_FILE;
    for (; status == UNZ_OK; status = unzGoToNextFile(zip.get())) {
        const Entry entry = unpackEntry(zip.get(), root, sizeLimit, unpacked);
        if (entry == Entry::Fatal)
            return false;
        complete = complete && entry == Entry::Unpacked;
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO << "unzGoToNextFile failed!";
        return false;
    }
    return complete;
}
