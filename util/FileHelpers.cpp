/*
 * Answers small questions about paths and reads small files whole. Both listing functions go
 * through entries(), which fixes what is left out, while the path functions work on the text alone
 * and never touch the disk.
 */
#include "util/FileHelpers.h"

#include "util/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace {

QStringList entries(const QString &directory, QDir::Filters kind)
{
    QStringList result;
    // Hidden entries are left out because QDir::Hidden is not asked for.
    const QFileInfoList infos = QDir(directory).entryInfoList(
        {QStringLiteral("*")}, kind | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo &info : infos)
        result.append(info.absoluteFilePath());
    return result;
}

int lastSeparator(const QString &nativePath)
{
    return nativePath.lastIndexOf(QDir::separator());
}

} // namespace

bool fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

QStringList subDirectories(const QString &directory)
{
    QStringList result;
    // Starts with the children, so the directory itself stays out. Taking from the front and
    // appending at the back gives a, b, then a/x.
    QStringList queue = entries(directory, QDir::Dirs);
    while (!queue.isEmpty()) {
        const QString next = queue.takeFirst();
        result.append(next);
        queue.append(entries(next, QDir::Dirs));
    }
    return result;
}

QStringList filesInDirectories(const QStringList &directories)
{
    QStringList result;
    for (const QString &directory : directories)
        result.append(entries(directory, QDir::Files));
    return result;
}

QString directoryPart(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    const int at = lastSeparator(native);
    // "a/b/c" splits into "a/b" and "c"; "/c" has its separator at 0 and gives an empty directory
    // part.
    return at < 0 ? QString() : native.left(at);
}

QString fileNamePart(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    const int at = lastSeparator(native);
    return at < 0 ? QString() : native.mid(at + 1);
}

QString fileSuffix(const QString &fileName)
{
    // "x.tar.gz" gives "gz", and a name ending in a dot gives an empty suffix.
    const int at = fileName.lastIndexOf(QLatin1Char('.'));
    return at < 0 ? QString() : fileName.mid(at + 1);
}

std::optional<SmallFile> readSmallFile(const QString &path, qint64 limit)
{
    // Plain system calls: callers read thousands of these at start-up, where every extra
    // call per file shows.
    const RegularFile file = RegularFile::open(path, limit);
    // A file that was not opened also gives nothing here, so one test covers both failures; an
    // empty file still succeeds with empty data.
    std::optional<QByteArray> data = file.readAll();
    if (!data)
        return std::nullopt;
    return SmallFile{std::move(*data), file.modified()};
}
