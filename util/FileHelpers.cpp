#include "util/FileHelpers.h"

#include <QDir>
#include <QFileInfo>

namespace {

QStringList entries(const QString &directory, QDir::Filters kind)
{
    QStringList result;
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
    const int at = fileName.lastIndexOf(QLatin1Char('.'));
    return at < 0 ? QString() : fileName.mid(at + 1);
}
