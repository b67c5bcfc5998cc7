#include "publish/DirectoryScan.h"

#include "publish/FileTreeModel.h"
#include "util/FileHelpers.h"

#include <QDir>

namespace {

const char *const kDirPathProperty = "DirPath";

// The tree's root for a directory text: absolute, with "/" and without a trailing separator,
// so that the sub-directories and files a scan lists (absolute, clean paths) find their
// parents. A directory given as "/films/" would otherwise get no rows at all, and with no
// rows nothing of it would be recorded in model.state.
QString treeRootFor(const QString &dir)
{
    const QString clean = QDir::cleanPath(QDir(QDir::fromNativeSeparators(dir)).absolutePath());
    return clean == QLatin1String("/") ? QString() : clean;
}

} // namespace

DirectoryScan DirectoryScan::scan(const QString &dir, const QStringList &extensions)
{
    const QStringList subDirs = subDirectories(dir);
    DirectoryScan scan;
    scan.model = newModel(dir);
    scan.model->addDirectories(subDirs);
    const QStringList candidates = filesInDirectories(QStringList{dir} + subDirs);
    for (const QString &file : candidates) {
        if (extensions.contains(fileSuffix(fileNamePart(file)).toLower()))
            scan.mediaFiles.append(file);
    }
    scan.model->addMediaFiles(scan.mediaFiles);
    return scan;
}

FileTreeModel *DirectoryScan::newModel(const QString &dir)
{
    auto *model = new FileTreeModel;
    model->setProperty(kDirPathProperty, dir);
    model->setRootPath(treeRootFor(dir));
    return model;
}

QString DirectoryScan::dirPathOf(const FileTreeModel &model)
{
    return model.property(kDirPathProperty).toString();
}
