#include "publish/FileTreeModel.h"

#include "models/TreeItem.h"
#include "util/DisplayFormat.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>

namespace {

QStringList headerLabels()
{
    return {QObject::tr("Name"), QObject::tr("Size"), QObject::tr("State"),
            QObject::tr("Public Time"), QObject::tr("Hash Number")};
}

// The text before and after the last "/".
QString parentPart(const QString &path)
{
    return path.left(qMax(path.lastIndexOf(QLatin1Char('/')), 0));
}

QString namePart(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

FileTreeModel::FileTreeModel(QObject *parent)
    : TreeModel(headerLabels(), QString(), parent)
    , iconProvider(std::make_unique<QFileIconProvider>())
{
}

FileTreeModel::~FileTreeModel() = default;

void FileTreeModel::setRootPath(const QString &path)
{
    root = QDir::fromNativeSeparators(path);
}

QModelIndex FileTreeModel::appendRowFor(const QString &path)
{
    const auto parentEntry = directoryIndex.constFind(parentPart(path));
    if (parentEntry == directoryIndex.constEnd() || !path.contains(QLatin1Char('/')))
        return {};
    const QModelIndex parent = parentEntry.value();
    const int row = rowCount(parent);
    insertRows(row, 1, parent);
    const QModelIndex added = index(row, NameColumn, parent);
    item(added)->setExtraValue(path);
    return added;
}

void FileTreeModel::addDirectories(const QStringList &paths)
{
    directoryIndex.insert(root, QModelIndex());
    for (const QString &path : paths) {
        const QModelIndex added = appendRowFor(path);
        if (!added.isValid())
            continue;
        adding = true;
        setData(added, namePart(path));
        adding = false;
        directoryIndex.insert(path, added);
        if (!firstRowOfPath.contains(path))
            firstRowOfPath.insert(path, added);
        directoryList.append(path);
    }
}

void FileTreeModel::addMediaFiles(const QStringList &paths)
{
    for (const QString &path : paths) {
        const QModelIndex added = appendRowFor(path);
        if (!added.isValid())
            continue;
        TreeItem *row = item(added);
        row->setData(NameColumn, namePart(path));
        row->setData(SizeColumn, formatSize(quint64(qMax<qint64>(QFileInfo(path).size(), 0))));
        row->setData(StateColumn, tr("Public..."));
        row->setData(TimeColumn, QString());
        row->setData(HashColumn, QString());
        if (!firstRowOfPath.contains(path))
            firstRowOfPath.insert(path, added);
        mediaFileList.append(path);
    }
}

QModelIndex FileTreeModel::indexOfFile(const QString &path) const
{
    // Rows are only appended, so the row a path got first stays its first match while no
    // name was changed; the scan below would make a load of a directory with thousands of
    // files quadratic.
    if (!namesEdited)
        return firstRowOfPath.value(path);
    const auto parentEntry = directoryIndex.constFind(parentPart(path));
    if (parentEntry == directoryIndex.constEnd() || !path.contains(QLatin1Char('/')))
        return {};
    const QModelIndex parent = parentEntry.value();
    const QString name = namePart(path);
    for (int row = 0, rows = rowCount(parent); row < rows; ++row) {
        const QModelIndex candidate = index(row, NameColumn, parent);
        if (item(candidate)->data(NameColumn).toString() == name)
            return candidate;
    }
    return {};
}

QModelIndex FileTreeModel::indexOfDirectory(const QString &path) const
{
    return directoryIndex.value(path);
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DecorationRole) {
        const QString path = extraValue(index).toString();
        if (index.column() != NameColumn || path.isEmpty())
            return {};
        return iconProvider->icon(QFileInfo(path));
    }
    return TreeModel::data(index, role);
}

bool FileTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // A path that got no row has no index; storing into the root would rename a header.
    if (!index.isValid() || !TreeModel::setData(index, value, role))
        return false;
    if (index.column() == HashColumn)
        ++published;
    if (index.column() == NameColumn && !adding)
        namesEdited = true;
    return true;
}
