/*
 * Keeps one process-wide override, where empty means none.
 */
#include "util/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString &overrideFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QString programFolder()
{
    const QString &folder = overrideFolder();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

void setProgramFolder(const QString &folder)
{
    // Made absolute now, so a later change of working directory does not move it.
    overrideFolder() = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
}
